package com.tarvo.maven;

import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Health check targets and service accounts, one value per case (a descriptor holds only
 * one of each), with the reasons tarvo-pack gives: the service and /install parse them the
 * same way.
 */
class TargetsTest {
    @ParameterizedTest
    @CsvSource(delimiter = '|', nullValues = "-", value = {
        "true  | http://127.0.0.1:8080/health?x=1 | -",
        "true  | http://[::1]:8080/x              | -",
        "true  | http://localhost                 | -",
        "true  | https://localhost/               | uses https, which the check does not speak; use http",
        "true  | ftp://localhost/                 | must start with http://",
        "true  | http://user@localhost/           | must not hold a user name",
        "true  | http://-x_/                      | has a character that no host name holds",
        "true  | http://localhost:0/              | has a port that is not a number from 1 to 65535",
        "true  | http://localhost:99999/          | has a port that is not a number from 1 to 65535",
        "true  | http://localhost:080080/         | has a port that is not a number from 1 to 65535",
        "true  | http://localhost/a b             | has a blank or control character in its path",
        "true  | http://localhost/caf\u00e9       | has a blank or control character in its path",
        "true  | http://256.0.0.1/                | has an address that does not parse",
        "true  | http://127.0.0.1.5/              | has an address that does not parse",
        "true  | http://10.0.0.1/                 | is not a loopback address (127.x.x.x); name the host instead",
        "true  | http://[::2]/                    | only the IPv6 loopback address [::1] can be checked; name the host instead",
        "true  | http://[::1/                     | an IPv6 address needs its closing \"]\"",
        "false | 127.0.0.1:65535                  | -",
        "false | [::1]:1                          | -",
        "false | db.example:5432                  | -",
        "false | [::1]                            | needs a port, such as 127.0.0.1:8080",
        "false | localhost                        | needs a port, such as 127.0.0.1:8080",
        "false | localhost:                       | needs a port after \":\"",
        "false | :80                              | names no host",
        "false | exa_mple:1                       | has a character that no host name holds",
        "false | x:1a                             | has a port that is not a number from 1 to 65535",
    })
    void healthTargets(boolean http, String target, String reason) {
        assertEquals(reason, HealthTarget.problem(target, http), target);
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "LocalSystem      | LOCAL_SYSTEM",
        "LocalService     | LOCAL_SERVICE",
        "NetworkService   | NETWORK_SERVICE",
        "virtual          | VIRTUAL",
        "D\\g$            | MANAGED_GROUP",
        "CORP\\quendro$   | MANAGED_GROUP",
        "DOMAIN\\$        | UNKNOWN",
        "D:x\\g$          | UNKNOWN",
        "nobody           | UNKNOWN",
        "localsystem      | UNKNOWN",
        ".\\user          | USER",
        "CORP\\user       | USER",
        "user@dom         | USER",
        "user@corp.example.com | USER",
        "CORP\\           | UNKNOWN",
        "CORP\\a\\b        | UNKNOWN",
        "user@            | UNKNOWN",
        "user@dom_x       | UNKNOWN",
    })
    void serviceAccounts(String word, ServiceAccount.Kind kind) {
        assertEquals(kind, ServiceAccount.kind(word), word);
    }
}
