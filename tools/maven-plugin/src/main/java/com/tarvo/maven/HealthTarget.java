package com.tarvo.maven;

/** What a health check connects to, checked as the service will parse it. */
final class HealthTarget {
    private HealthTarget() {}

    private static boolean isDigit(char c) { return c >= '0' && c <= '9'; }

    private static boolean isHostCharacter(char c) {
        return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
    }

    /** The first number of "a.b.c.d" with each part at most 255, or -1. */
    private static int ipv4First(String text) {
        String[] parts = text.split("\\.", -1);
        if (parts.length != 4) return -1;
        for (String part : parts)
            if (part.isEmpty() || part.length() > 3 || Integer.parseInt(part) > 255) return -1;
        return Integer.parseInt(parts[0]);
    }

    private static String hostPort(String text, int defaultPort) {
        String host;
        String rest;
        boolean bracketed = !text.isEmpty() && text.charAt(0) == '[';
        if (bracketed) {
            int close = text.indexOf(']');
            if (close < 0) return "an IPv6 address needs its closing \"]\"";
            host = text.substring(1, close);
            if (!host.equals("::1")) return "only the IPv6 loopback address [::1] can be checked; name the host instead";
            rest = text.substring(close + 1);
        } else {
            int colon = text.indexOf(':');
            host = colon >= 0 ? text.substring(0, colon) : text;
            rest = text.substring(host.length());
        }
        if (host.isEmpty()) return "names no host";
        if (host.length() >= 256) return "has a host name longer than 255 characters";
        if (!bracketed) {
            for (char c : host.toCharArray())
                if (!isHostCharacter(c)) return "has a character that no host name holds";
            if (host.chars().allMatch(c -> isDigit((char) c) || c == '.')) {
                int first = ipv4First(host);
                if (first < 0) return "has an address that does not parse";
                if (first != 127) return "is not a loopback address (127.x.x.x); name the host instead";
            }
        }
        long port = defaultPort;
        if (!rest.isEmpty()) {
            if (rest.charAt(0) != ':' || rest.length() == 1) return "needs a port after \":\"";
            port = 0;
            for (int i = 1; i < rest.length(); i++) {
                if (!isDigit(rest.charAt(i)) || i > 5) return "has a port that is not a number from 1 to 65535";
                port = port * 10 + (rest.charAt(i) - '0');
            }
        }
        if (rest.isEmpty() && port == 0) return "needs a port, such as 127.0.0.1:8080";
        if (port == 0 || port > 65535) return "has a port that is not a number from 1 to 65535";
        return null;
    }

    /** Null when `text` parses as a check target, otherwise why it cannot work. */
    static String problem(String text, boolean http) {
        if (!http) return hostPort(text, 0);
        String scheme = "http://";
        if (!text.startsWith(scheme))
            return text.startsWith("https://") ? "uses https, which the check does not speak; use http" : "must start with http://";
        String authority = text.substring(scheme.length());
        int slash = authority.indexOf('/');
        String hostPart = slash >= 0 ? authority.substring(0, slash) : authority;
        if (hostPart.indexOf('@') >= 0) return "must not hold a user name";
        String reason = hostPort(hostPart, 80);
        if (reason != null) return reason;
        if (slash >= 0) {
            String path = authority.substring(slash);
            if (path.length() >= 1024) return "has a path longer than 1023 characters";
            // The service reads the path as signed 8-bit characters: anything from 0x7F up counts as control.
            for (char c : path.toCharArray())
                if (c <= ' ' || c >= 0x7F) return "has a blank or control character in its path";
        }
        return null;
    }
}
