// The descriptor: what a bad one is told (file, line, column, reason), what every
// setting writes into the block, the inspect/build round trip, and the quoting of words
// checked with the launcher's own splitting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "blockwriter.h"
#include "clifixture.h"
#include "configkeys.h"
#include "descriptor.h"
#include "packtestutil.h"
#include "serviceaccount.h"
#include "settings.h"
#include "words.h"

namespace tarvo::packtest {
namespace {

using pack::Diagnostic;

// Included files the in-process reader can see: only "present.jar" exists.
bool fakeFiles(const std::string& source, std::vector<uint8_t>& content, std::string& reason) {
    if (source == "present.jar") {
        content = {1, 2, 3};
        return true;
    }
    reason = source + " does not exist";
    return false;
}

std::vector<Diagnostic> problemsOf(const std::string& text) {
    pack::Block block;
    std::vector<Diagnostic> problems;
    bool ok = pack::readDescriptor(text, "app.toml", fakeFiles, block, problems);
    EXPECT_EQ(ok, problems.empty());
    return problems;
}

std::string show(const std::vector<Diagnostic>& problems) {
    std::string text;
    for (const Diagnostic& d : problems)
        text += std::to_string(d.line) + ":" + std::to_string(d.column) + ": " + d.reason + "\n";
    return text.empty() ? "(no problems)\n" : text;
}

const std::string mainClass = "[application]\nmain-class = \"com.example.Main\"\n";

struct BadCase {
    const char* name;
    std::string text;
    uint32_t line, column;
    const char* reason;  // a distinctive part of the one-line reason
};

TEST(Descriptor, EachProblemIsReportedWithItsLineColumnAndReason) {
    const std::string longName(6000, 'n');
    const std::string longArgs = "[application]\nmain-class = \"M\"\narguments = [\"" + std::string(1000, 'a') +
                                 "\", \"" + std::string(999, 'b') + "\"]\n";
    const BadCase cases[] = {
        {"unknown setting", "[service]\nnmae = \"x\"\n" + mainClass, 2, 1, "unknown setting \"service.nmae\""},
        {"unknown table", "[servce]\nname = \"x\"\n" + mainClass, 1, 2, "unknown setting \"servce\""},
        {"unknown nested setting", mainClass + "[splash.first]\ncolour = \"0,0,0\"\n", 4, 1,
         "unknown setting \"splash.first.colour\""},
        {"font name, drawn by nobody", mainClass + "[splash.second]\nfont = \"Serif\"\n", 4, 1,
         "unknown setting \"splash.second.font\""},
        {"text given a number", "[service]\nname = 5\n" + mainClass, 2, 8, "service.name must be a text, not an integer"},
        {"flag given a text", mainClass + "allow-jvm-arguments = \"yes\"\n", 3, 23, "must be true or false, not a text"},
        {"list given a text", "[service]\ndependencies = \"Tcpip\"\n" + mainClass, 2, 16,
         "service.dependencies must be an array of texts, not a text"},
        {"empty main class", "[application]\nmain-class = \"\"\n", 2, 14, "application.main-class is empty"},
        {"missing main class", "[service]\nname = \"svc\"\n", 1, 1, "application.main-class is missing"},
        {"version with letters", mainClass + "[java]\nmin-version = \"17.x\"\n", 4, 15, "\"17.x\" is no version"},
        {"version with an empty component", mainClass + "[java]\nmax-version = \"1..8\"\n", 4, 15, "is no version"},
        {"version ending in a separator", mainClass + "[java]\nmin-version = \"8.\"\n", 4, 15, "is no version"},
        {"version beyond 32 bits", mainClass + "[java]\nmin-version = \"1234567890\"\n", 4, 15, "is no version"},
        {"empty version", mainClass + "[java]\nmin-version = \"\"\n", 4, 15, "is no version"},
        {"range that admits nothing", mainClass + "[java]\nmin-version = \"17\"\nmax-version = \"11.0.2\"\n", 5, 15,
         "java.max-version 11.0.2 lies below java.min-version 17"},
        {"unknown language code", mainClass + "[translations.xx]\nno-jvm = \"x\"\n", 3, 15,
         "unknown language code \"xx\""},
        {"numbered message of the wrong type", mainClass + "[translations.de]\n1003 = 7\n", 4, 8,
         "translations.de.1003 must be a text, not an integer"},
        {"message by name and by number", mainClass + "[messages]\nno-jvm = \"a\"\n1016 = \"b\"\n", 5, 1,
         "message 1016 is given twice: as messages.no-jvm and as messages.1016"},
        {"service description also as a number", "[service]\ndescription = \"a\"\n" + mainClass +
                                                     "[messages]\n20017 = \"b\"\n", 6, 1,
         "message 20017 is given twice: as service.description and as messages.20017"},
        {"unknown message in a translation", mainClass + "[translations.de]\nno-jvmm = \"x\"\n", 4, 1,
         "unknown message \"translations.de.no-jvmm\""},
        {"included file that does not exist", mainClass + "[[files]]\nname = \"a.jar\"\nsource = \"gone.jar\"\n", 5, 10,
         "included file gone.jar does not exist"},
        {"included file without source", mainClass + "[[files]]\nname = \"a.jar\"\n", 3, 1, "needs source"},
        {"name longer than its buffer", "[service]\nname = \"" + longName + "\"\n" + mainClass, 2, 8,
         "takes 6000 bytes as stored; the launcher reads at most 5999"},
        {"arguments longer than their buffer once joined", longArgs, 3, 13,
         "takes 2000 bytes as stored; the launcher reads at most 1999"},
        {"vm type longer than its buffer", mainClass + "[java]\nvm-type = \"" + std::string(200, 'v') + "\"\n", 4, 11,
         "the launcher reads at most 199"},
        {"message longer than its buffer", mainClass + "[messages]\nno-jvm = \"" + std::string(6000, 'm') + "\"\n", 4,
         10, "has 6000 UTF-16 units; the launcher shows at most 5999"},
        {"file name climbing out", mainClass + "[[files]]\nname = '..\\evil.dll'\nsource = \"present.jar\"\n", 4, 8,
         "climbs out of the work directory"},
        {"absolute file name", mainClass + "[[files]]\nname = 'C:\\evil.dll'\nsource = \"present.jar\"\n", 4, 8,
         "is absolute"},
        {"rooted file name", mainClass + "[[files]]\nname = '\\evil.dll'\nsource = \"present.jar\"\n", 4, 8,
         "is absolute"},
        {"two directory levels", mainClass + "[[files]]\nname = 'a/b/c.jar'\nsource = \"present.jar\"\n", 4, 8,
         "more than one directory level"},
        // Windows opens these as a device or as the folder holding them: the launcher refuses
        // them, so build does too.
        {"device file name", mainClass + "[[files]]\nname = 'lib\\nul.txt'\nsource = \"present.jar\"\n", 4, 8,
         "names a device"},
        {"file name of dots", mainClass + "[[files]]\nname = '...'\nsource = \"present.jar\"\n", 4, 8,
         "made only of dots and blanks"},
        {"folder name of dots and blanks", mainClass + "[[files]]\nname = '. .\\x.jar'\nsource = \"present.jar\"\n", 4,
         8, "made only of dots and blanks"},
        {"file name with the list separator", mainClass + "[[files]]\nname = 'a;b.jar'\nsource = \"present.jar\"\n", 4,
         8, "contains \";\""},
        {"same file name twice", mainClass +
                                     "[[files]]\nname = 'lib\\A.jar'\nsource = \"present.jar\"\n"
                                     "[[files]]\nname = 'lib/a.jar'\nsource = \"present.jar\"\n",
         7, 8, "is given twice"},
        {"word with both quotes", mainClass + "[jvm]\noptions = [\"-Da='b\\\"\"]\n", 4, 11,
         "holds both a double and a single quote"},
        {"class path entry holding the separator", mainClass + "class-path = [{ scan = 'a;b' }]\n", 3, 24,
         "must not contain \";\""},
        {"class path entry of two kinds", mainClass + "class-path = [{ scan = 'a', path = 'b' }]\n", 3, 15,
         "names more than one kind of entry"},
        {"class path entry of no kind", mainClass + "class-path = [{ required = false }]\n", 3, 15,
         "names no entry kind"},
        {"class path entry given as a text", mainClass + "class-path = ['..\\lib']\n", 3, 15, "must be a table"},
        {"unknown search word", mainClass + "[java]\nsearch = [\"registy\"]\n", 4, 11, "unknown entry \"registy\""},
        {"character beyond Latin-1", "[service]\nname = \"Dienst \xE2\x82\xAC\"\n" + mainClass, 2, 8,
         "the character U+20AC does not fit"},
        {"zero character", "[service]\nname = \"a\\u0000b\"\n" + mainClass, 2, 8, "a zero character"},
        {"unknown choice", mainClass + "[launcher]\nkind = \"daemon\"\n", 4, 8, "\"daemon\" is not one of"},
        {"integer beyond 32 bits", mainClass + "[splash.first]\nx = 3000000000\n", 4, 5, "must lie between"},
        {"version options entry without options", mainClass + "[[jvm.version-options]]\nprefix = \"17\"\n", 3, 1,
         "needs options"},
        {"raw key also set by name", "[service]\nname = \"a\"\n[keys]\n101 = \"b\"\n" + mainClass, 4, 1,
         "keys.101 is also set by service.name"},
        {"raw key for the file list", mainClass + "[keys]\n2003 = \"a.jar\"\n", 4, 1, "is written from [[files]]"},
        {"raw key that is no number", mainClass + "[keys]\nname = \"a\"\n", 4, 1, "a key must be a decimal number"},
        {"TOML syntax error", "[service\nname = \"x\"\n", 1, 9, "expected ']'"},
        {"size with an unknown unit", mainClass + "[redirect]\nmax-size = \"10X\"\n", 4, 12,
         "redirect.max-size \"10X\" is no size: use a number of bytes, or of K, M or G"},
        {"size with a two-letter unit", mainClass + "[redirect]\nmax-size = \"10MB\"\n", 4, 12, "is no size"},
        {"size with a fraction", mainClass + "[redirect]\nmax-size = \"1.5G\"\n", 4, 12, "is no size"},
        {"negative size", mainClass + "[redirect]\nmax-size = \"-1\"\n", 4, 12, "is no size"},
        {"size that is a unit only", mainClass + "[redirect]\nmax-size = \"M\"\n", 4, 12, "is no size"},
        {"empty size", mainClass + "[redirect]\nmax-size = \"\"\n", 4, 12, "is no size"},
        {"size with blanks", mainClass + "[redirect]\nmax-size = \"10 M\"\n", 4, 12, "is no size"},
        {"size beyond 63 bits", mainClass + "[redirect]\nmax-size = \"8589934592G\"\n", 4, 12,
         "\"8589934592G\" is too large: at most 9223372036854775807 bytes"},
        {"size beyond 63 bits in bytes", mainClass + "[redirect]\nmax-size = \"9223372036854775808\"\n", 4, 12,
         "is too large"},
        {"negative keep", mainClass + "[redirect]\nmax-size = \"1M\"\nkeep = -1\n", 5, 8,
         "redirect.keep must lie between 0 and 2147483647"},
        {"keep beyond 32 bits", mainClass + "[redirect]\nmax-size = \"1M\"\nkeep = 2147483648\n", 5, 8,
         "must lie between 0 and 2147483647"},
        {"keep given a text", mainClass + "[redirect]\nmax-size = \"1M\"\nkeep = \"5\"\n", 5, 8,
         "redirect.keep must be an integer, not a text"},
        {"keep without a size", mainClass + "[redirect]\nstderr = 'err.log'\nkeep = 5\n", 5, 8,
         "redirect.keep needs redirect.max-size"},
        {"domain without a user", "[service]\naccount = 'CORP\\'\n" + mainClass, 2, 11,
         "service.account \"CORP\\\" is no account the launcher can register: use \"LocalSystem\", \"LocalService\", "
         "\"NetworkService\", \"virtual\""},
        {"two domains", "[service]\naccount = 'CORP\\a\\svc'\n" + mainClass, 2, 11, "is no account the launcher can"},
        {"user principal name without a domain", "[service]\naccount = \"svc@\"\n" + mainClass, 2, 11,
         "is no account the launcher can register"},
        {"controller holding the separator", "[service]\ncontrollers = ['a;b']\n" + mainClass, 2, 16,
         "must not contain \";\""},
        {"empty privilege", "[service]\nprivileges = ['']\n" + mainClass, 2, 15, "service.privileges[0] must not be empty"},
        {"SID type no word", "[service]\nsid-type = \"none\"\n" + mainClass, 2, 12,
         "service.sid-type \"none\" is not one of \"unrestricted\", \"restricted\""},
        {"unknown account word", "[service]\naccount = \"Administrator\"\n" + mainClass, 2, 11,
         "service.account \"Administrator\" is no account the launcher can register: use \"LocalSystem\""},
        {"account word in the wrong case", "[service]\naccount = \"localservice\"\n" + mainClass, 2, 11,
         "is no account the launcher can register"},
        {"managed account without a domain", "[service]\naccount = '\\svc$'\n" + mainClass, 2, 11,
         "is no account the launcher can register"},
        {"account given a number", "[service]\naccount = 5\n" + mainClass, 2, 11,
         "service.account must be a text, not an integer"},
        {"writable folder climbing out", "[service]\nwritable = ['logs', 'data\\..\\..\\etc']\n" + mainClass +
                                             "[launcher]\nworking-directory = \"..\"\n",
         2, 21, "service.writable[1]: folder \"data\\..\\..\\etc\" climbs out of the working directory"},
        {"writable folder on a drive", "[service]\nwritable = ['C:\\data']\n" + mainClass +
                                           "[launcher]\nworking-directory = \"..\"\n",
         2, 13, "is absolute; it must lie inside the working directory"},
        {"rooted writable folder", "[service]\nwritable = ['/data']\n" + mainClass +
                                       "[launcher]\nworking-directory = \"..\"\n",
         2, 13, "is absolute"},
        {"writable folder holding the separator", "[service]\nwritable = ['a;b']\n" + mainClass +
                                                      "[launcher]\nworking-directory = \"..\"\n",
         2, 13, "must not contain \";\""},
        {"writable folders without a working directory", "[service]\nwritable = ['logs']\n" + mainClass, 2, 12,
         "service.writable names folders of the working directory: set launcher.working-directory too"},
        {"no pre-shutdown time", "[service]\npreshutdown-timeout = 0\n" + mainClass, 2, 23,
         "service.preshutdown-timeout must lie between 1 and 4294967 seconds"},
        {"pre-shutdown time beyond 32-bit milliseconds", "[service]\npreshutdown-timeout = 4294968\n" + mainClass,
         2, 23, "must lie between 1 and 4294967 seconds"},
        {"pre-shutdown time as a text", "[service]\npreshutdown-timeout = \"3 min\"\n" + mainClass, 2, 23,
         "must be a whole number of seconds, not a text"},
        {"health address that does not parse", mainClass + "[service.health]\ntcp = \"127.0.0.300:80\"\n", 4, 7,
         "service.health.tcp \"127.0.0.300:80\" has an address that does not parse"},
        {"non-loopback tcp check without a host name", mainClass + "[service.health]\ntcp = \"10.1.2.3:8080\"\n", 4,
         7, "is not a loopback address (127.x.x.x); name the host instead"},
        {"tcp check without a port", mainClass + "[service.health]\ntcp = \"localhost\"\n", 4, 7, "needs a port"},
        {"https health check", mainClass + "[service.health]\nhttp = \"https://localhost/health\"\n", 4, 8,
         "uses https, which the check does not speak"},
        {"zero interval", mainClass + "[service.health]\ntcp = \"localhost:80\"\ninterval = 0\n", 5, 12,
         "service.health.interval must lie between 1 and 4294967"},
        {"no failures", mainClass + "[service.health]\ntcp = \"localhost:80\"\nfailures = 0\n", 5, 12,
         "must lie between 1 and 4294967"},
        {"negative grace", mainClass + "[service.health]\ntcp = \"localhost:80\"\ngrace = -1\n", 5, 9,
         "must lie between 0 and"},
        {"two health checks", mainClass + "[service.health]\ntcp = \"localhost:80\"\nhttp = \"http://localhost/\"\n", 5,
         8, "service.health takes one check: tcp or http, not both"},
        {"health timing without a check", mainClass + "[service.health]\ninterval = 5\n", 4, 12,
         "service.health.interval needs a check to time: set service.health.tcp or http"},
        {"ready on a health check without one", "[service]\nready = \"health\"\n" + mainClass, 2, 9,
         "service.ready = \"health\" needs a check: set service.health.tcp or http"},
        {"unknown ready word", "[service]\nready = \"listening\"\n" + mainClass, 2, 9,
         "service.ready \"listening\" is not one of \"started\", \"health\", \"signal\""},
        {"start timeout without a wait", "[service]\nstart-timeout = 30\n" + mainClass, 2, 17,
         "service.start-timeout needs something to wait for: set service.ready to \"health\" or \"signal\""},
        {"start timeout of no time", "[service]\nready = \"signal\"\nstart-timeout = 0\n" + mainClass, 3, 17,
         "service.start-timeout must lie between 1 and 4294967 seconds"},
        {"unknown restart word", "[service]\nrestart = \"sometimes\"\n" + mainClass, 2, 11,
         "service.restart \"sometimes\" is not one of \"never\", \"on-failure\", \"always\""},
        {"negative seconds", "[service]\nstop-timeout = -1\n" + mainClass, 2, 16,
         "service.stop-timeout must lie between 0 and 2147483647"},
        {"seconds beyond 32 bits", "[service]\nrestart-window = 2147483648\n" + mainClass, 2, 18,
         "must lie between 0 and 2147483647"},
        {"seconds as a text", "[service]\nrestart-delay = \"5\"\n" + mainClass, 2, 17,
         "service.restart-delay must be an integer, not a text"},
        {"size with a unit of two letters", "[service]\nconsole-log-max-size = \"10MB\"\n" + mainClass, 2, 24,
         "service.console-log-max-size \"10MB\" is no size"},
        {"size without digits", "[service]\nconsole-log-max-size = \"K\"\n" + mainClass, 2, 24, "is no size"},
        {"size with a sign", "[service]\nconsole-log-max-size = \"-1K\"\n" + mainClass, 2, 24, "is no size"},
        {"size beyond 64 bits", "[service]\nconsole-log-max-size = \"9000000000G\"\n" + mainClass, 2, 24,
         "is too large"},
        {"negative size", "[service]\nconsole-log-max-size = -5\n" + mainClass, 2, 24,
         "service.console-log-max-size must not be negative"},
        {"recovery action Windows has but the launcher does not set", "[service]\nrecovery = [\"reboot 60\"]\n" + mainClass,
         2, 13, "service.recovery[0] \"reboot 60\" is no action: use \"restart N\""},
        {"recovery delay beyond Windows' milliseconds", "[service]\nrecovery = [\"none\", \"restart 4294968\"]\n" + mainClass,
         2, 21, "service.recovery[1] \"restart 4294968\" is no action"},
        {"recovery delay with a unit", "[service]\nrecovery = [\"restart 60s\"]\n" + mainClass, 2, 13, "is no action"},
        {"no recovery action", "[service]\nrecovery = []\n" + mainClass, 2, 12,
         "service.recovery names no action; leave the setting out instead"},
        {"environment given as a text", "environment = \"A=b\"\n" + mainClass, 1, 15,
         "environment must be a table of NAME = \"value\" pairs, not a text"},
        {"variable name holding \"=\"", mainClass + "[environment]\nOK = \"1\"\n\"A=B\" = \"c\"\n", 5, 1,
         "environment: variable \"A=B\" has \"=\" in its name"},
        {"empty variable name", mainClass + "[environment]\n\"\" = \"c\"\n", 4, 1,
         "environment: variable \"\" has an empty name"},
        {"variable name beyond Latin-1", mainClass + "[environment]\n\"A\xE2\x82\xAC\" = \"c\"\n", 4, 1,
         "cannot be stored: the character U+20AC does not fit"},
        {"variable twice in two cases", mainClass + "[environment]\nPATH = \"a\"\nPath = \"b\"\n", 5, 1,
         "environment: variable \"Path\" is given twice: Windows does not tell it from \"PATH\""},
        {"variable given a number", mainClass + "[environment]\nPORT = 8080\n", 4, 8,
         "environment.PORT must be a text, not an integer"},
        {"variable value with both quotes", mainClass + "[environment]\nQ = \"'\\\"\"\n", 4, 5,
         "holds both a double and a single quote"},
        {"variable longer than Windows holds", mainClass + "[environment]\nBIG = \"" + std::string(32768, 'v') + "\"\n",
         4, 7, "takes 32768 bytes; Windows holds at most 32767"},
        {"environment longer than its buffer", mainClass + "[environment]\nA = \"" + std::string(20000, 'a') +
                                                   "\"\nB = \"" + std::string(20000, 'b') + "\"\n",
         3, 1, "environment takes 40005 bytes as stored; the launcher reads at most 32767"},
        {"display name longer than Windows takes", "[service]\ndisplay-name = \"" + std::string(257, 'd') + "\"\n" +
                                                       mainClass,
         2, 16, "the launcher reads at most 256"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Diagnostic> problems = problemsOf(c.text);
        bool found = false;
        for (const Diagnostic& d : problems)
            found = found || (d.line == c.line && d.column == c.column && d.reason.find(c.reason) != std::string::npos);
        EXPECT_TRUE(found) << "expected " << c.line << ":" << c.column << ": ..." << c.reason << "...\ngot:\n"
                           << show(problems);
    }
}

// The edges of those rules, on the accepted side.
TEST(Descriptor, ValuesAtTheLimitsAreAccepted) {
    const std::string cases[] = {
        "[service]\nname = \"" + std::string(5999, 'n') + "\"\n" + mainClass,
        mainClass + "[java]\nvm-type = \"" + std::string(199, 'v') + "\"\n",
        mainClass + "[java]\nmin-version = \"1.8.0_60\"\nmax-version = \"1.8\"\n",
        mainClass + "[java]\nmin-version = \"11\"\nmax-version = \"11\"\n",
        mainClass + "[java]\nmin-version = \"17.0.2+8\"\nmax-version = \"21\"\n",
        mainClass + "[translations.hr]\nno-jvm = \"x\"\n[translations.no_NO_NY]\nno-jvm = \"y\"\n",
        mainClass + "[[files]]\nname = 'lib\\app.jar'\nsource = \"present.jar\"\n",
        "[service]\nname = \"Dienst f\xC3\xBCr \xC3\x84rzte\"\n" + mainClass,
        mainClass + "[messages]\nno-jvm = \"" + std::string(5999, 'm') + "\"\n1003 = \"legacy\"\n",
        mainClass + "[splash.first]\nx = -2147483648\nwidth = 2147483647\n",
        mainClass + "[redirect]\nmax-size = \"0\"\nkeep = 0\n",
        mainClass + "[redirect]\nmax-size = \"9223372036854775807\"\nkeep = 2147483647\n",
        mainClass + "[redirect]\nmax-size = \"8589934591G\"\n",
        "[service]\naccount = \"LocalSystem\"\n" + mainClass,
        "[service]\naccount = \"LocalService\"\npreshutdown-timeout = 1\n" + mainClass,
        "[service]\naccount = \"virtual\"\npreshutdown-timeout = 4294967\ndelayed-start = false\n" + mainClass,
        "[service]\naccount = 'CORP\\quendro-svc$'\nwritable = []\n" + mainClass,
        "[service]\naccount = 'CORP\\svc'\ncontrollers = []\n" + mainClass,
        "[service]\naccount = '.\\svc'\nprivileges = ['SeChangeNotifyPrivilege']\nsid-type = 'unrestricted'\n" + mainClass,
        "[service]\naccount = \"svc@corp.example\"\ncontrollers = ['S-1-5-32-545', 'CORP\\Ops']\n" + mainClass,
        "[service]\naccount = 'corp.example.com\\q$'\nwritable = ['logs', 'data/cache', '.logs']\n" + mainClass +
            "[launcher]\nworking-directory = \"..\"\n",
        mainClass + "[service.health]\nhttp = \"http://app-host:8080/health?deep=1\"\ninterval = 4294967\ntimeout = 1\n"
                    "failures = 1\ngrace = 0\n",
        mainClass + "[service.health]\ntcp = \"[::1]:65535\"\n",
        mainClass + "[service]\nrestart-delay = 0\nstop-timeout = 2147483647\nrestart-limit = 0\n",
        mainClass + "[service]\nconsole-log-max-size = 0\nconsole-log-keep = 0\n",
        mainClass + "[service]\nconsole-log-max-size = \"8589934591G\"\n",
        mainClass + "[service]\nrecovery = [\"restart 0\", \"restart 4294967\"]\n",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 120));
        EXPECT_EQ(show(problemsOf(text)), "(no problems)\n");
    }
}

// What a size is stored as, and how inspect writes it back: in the largest unit that
// divides it, which builds the same record again.
TEST(Descriptor, SizesAreStoredAsBytesAndShownInTheirLargestUnit) {
    struct Case {
        const char* given;
        const char* stored;
        const char* shown;
    };
    const Case cases[] = {
        {"10M", "10485760", "10M"},      {"10m", "10485760", "10M"}, {"512K", "524288", "512K"},
        {"2048M", "2147483648", "2G"},   {"1024", "1024", "1K"},     {"1000", "1000", "1000"},
        {"1536K", "1572864", "1536K"},   {"0", "0", "0"},            {"007K", "7168", "7K"},
        {"9223372036854775807", "9223372036854775807", "9223372036854775807"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        pack::Block block;
        std::vector<Diagnostic> problems;
        std::string text = mainClass + "[redirect]\nmax-size = \"" + c.given + "\"\nkeep = 2\n";
        ASSERT_TRUE(pack::readDescriptor(text, "app.toml", fakeFiles, block, problems)) << show(problems);
        std::map<int32_t, std::string> strings(block.strings.begin(), block.strings.end());
        EXPECT_EQ(strings[RedirectMaxSize], c.stored);
        EXPECT_EQ(strings[RedirectKeep], "2");
        std::string shown = pack::describeBlock(block, [](const pack::IncludedFile&) { return std::string(); });
        EXPECT_NE(shown.find(std::string("\n[redirect]\nmax-size = \"") + c.shown + "\""), std::string::npos) << shown;
        EXPECT_NE(shown.find("\nkeep = 2  #"), std::string::npos) << shown;
    }
    // Records in another form than the tool writes stay numbered keys.
    for (const char* stored : {"10M", "010", "-1", "", "x"}) {
        SCOPED_TRACE(stored);
        pack::Block block;
        block.strings = {{Flavor, "t"}, {MainClass, "M"}, {RedirectMaxSize, stored}, {RedirectKeep, "-2"}};
        std::string shown = pack::describeBlock(block, [](const pack::IncludedFile&) { return std::string(); });
        EXPECT_EQ(shown.find("max-size ="), std::string::npos) << shown;
        EXPECT_EQ(shown.find("keep ="), std::string::npos) << shown;
        EXPECT_NE(shown.find("\n30050 = \"" + std::string(stored) + "\"\n30051 = \"-2\"\n"), std::string::npos) << shown;
    }
}

// The words the launcher's own splitting (splitCommandLine, which splitWords hands the
// bytes to) makes of a stored text.
std::vector<std::string> launcherSplit(const std::string& text) { return pack::splitWords(text); }

TEST(Descriptor, QuotedWordsSplitBackIntoExactlyTheGivenWords) {
    const std::vector<std::vector<std::string>> cases = {
        {"-Xmx1g", "-Dplain=value"},
        {"-Dtitle=My Server", "two  blanks  inside", " leading and trailing "},
        {"-Dgreeting=say \"hi\"", "\"", "\"\""},
        {"-Dname=it's", "'", "''", "don't stop"},
        {"C:\\Program Files\\app\\", "-Dpath=C:\\a b\\", "\\\\server\\share", "back\\\"slash"},
        {"", "between", ""},
        {"-Dhome=%TARVO_EXEDIR%..", "${installer:sys.tempDir}\\x.log", "100%"},
        {"tab\tinside", "\xE4\xF6\xFC"},
        {"-Dq='single' and \"double\"x"},
    };
    for (const std::vector<std::string>& words : cases) {
        std::string text, reason;
        bool ok = pack::joinWords(words, text, reason);
        if (words.size() == 1 && words[0].find('\'') != std::string::npos && words[0].find('"') != std::string::npos) {
            EXPECT_FALSE(ok) << text;
            EXPECT_NE(reason.find("both a double and a single quote"), std::string::npos) << reason;
            continue;
        }
        ASSERT_TRUE(ok) << reason;
        EXPECT_EQ(launcherSplit(text), words) << text;
        // Words that need no quotes stay readable in the block.
        if (words[0] == "-Xmx1g") {
            EXPECT_EQ(text, "-Xmx1g -Dplain=value");
        }
    }
}

// ---- through the command line: written and read back ----

class DescriptorCli : public PackCli {
protected:
    std::string text(const std::string& name) { return slurp(path(name)); }

    ParsedBlock blockOf(const std::string& exe) {
        Bytes bytes = read(exe);
        return BlockReader(bytes, launcherBlockStart(bytes)).read(0xA5);
    }

    CliResult build(const std::string& descriptor, const std::string& out, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"build", path(descriptor), "-o", path(out), "--launcher", path("launcher.exe")};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }
};

// A descriptor that sets every named setting; each one's records, key by key.
const char everySetting[] = R"toml([service]
name = "Quendro Service"
display-name = "Quendro Application Server"
description = "Runs Quendro"
dependencies = ["Tcpip", "EventLog"]
name-argument = false
account = "NetworkService"
writable = ['logs', "data/cache"]
delayed-start = true
preshutdown-timeout = 120
controllers = ['CORP\Operators', "S-1-5-32-545"]
privileges = ["SeChangeNotifyPrivilege", "SeCreateGlobalPrivilege"]
sid-type = "unrestricted"
restart = "on-failure"
restart-delay = 2
restart-delay-max = 120
restart-reset = 90
restart-limit = 4
restart-window = 600
recovery = ["restart 60", "restart 300", "none"]
recovery-reset = 3600
stop-timeout = 30
console-log = 'logs\console.log'
console-log-max-size = "10M"
console-log-keep = 3
logs-readable-by-users = true
ready = "health"
start-timeout = 90
watchdog = 45

[service.exit-codes]
3 = "stop"
10-19 = "success"

[service.limits]
memory = "2G"
memory-restart = "1536M"
memory-restart-checks = 5
cpu-rate = 50
processes = 16

[service.health]
http = "http://127.0.0.1:8080/health"
interval = 15
timeout = 3
failures = 4
grace = 120

[launcher]
kind = "gui-console"
flavor = "installer"
working-directory = ".."
application-directory = '..\'

[application]
main-class = "com.quendro.Main"
arguments = ["--port", "80 80"]
allow-jvm-arguments = true
class-path = [
  { path = '..\lib\tarvo-runtime.jar' },
  { scan = '..\lib' },
  { env = "EXTRA_CP", required = false },
]
native-library-path = ['..\native', 'C:\libs']

[java]
min-version = "17"
max-version = "21"
search = [{ bundled = '..\jre' }, { location = 'C:\Java' }, { env = "JAVA_HOME" }, "registry", "installed", "path"]
allow-prerelease = false
require-jdk = true
own-jres-only = true
installation-id = "quendro"
vm-type = "server"
startup-cache = "auto"

[jvm]
options = ["-Xmx1g", "-Dtitle=A B"]

[[jvm.version-options]]
prefix = "21"
options = ["-XX:+UseZGC"]

[[jvm.version-options]]
prefix = ""
options = []

[redirect]
stderr = 'logs\err.log'
stdout = 'logs\out.log'
append = false
max-size = "10M"
keep = 3

[single-instance]
enabled = true
global = true
activate = false

[splash]
enabled = true
option = true

[splash.first]
text = "Starting"
x = 20
y = 21
font-size = 8
color = "0,0,0"
width = 500

[splash.second]
text = "version 3.0"
x = 22
y = -40
font-size = 9
color = "255,0,0"
width = 501

[environment]
PATH = '${PATH};%TARVO_EXEDIR%..\native'
JAVA_TOOL_OPTIONS = "-Xss2m"
"QUENDRO HOME" = '%TARVO_EXEDIR%..'

[messages]
error-title = "Error"
jvm-not-started = "m1005"
class-path-missing = "m1006 {0}"
class-path-variable = "m1008 {0}"
internal-error = "m1009 {0}"
main-class-missing = "m1010"
main-method-missing = "m1011"
no-temp-dir = "m1015"
no-jvm = "m1016 {0}"
jvm-variable-broken = "m1018 {0}"
jvm-location-broken = "m1020 {0}"
1003 = "legacy"

[translations.de_CH]
error-title = "Fehler (CH)"

[translations.de]
error-title = "Fehler"
20017 = "Betreibt Quendro"

[keys]
9001 = "from another tool"

[[files]]
name = 'lib\app.jar'
source = "app.jar"

[[files]]
name = "empty.txt"
source = "empty.txt"
)toml";

TEST_F(DescriptorCli, EverySettingIsWrittenAsTheKeyTheLauncherReads) {
    writeText("app.toml", everySetting);
    write("app.jar", {0x50, 0x4B, 0xA5});
    write("empty.txt", {});
    CliResult r = build("app.toml", "app.exe");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");

    const std::vector<std::pair<int32_t, std::string>> strings = {
        {ServiceName, "Quendro Service"},
        {RedirectFile1Enabled, "1"},
        {RedirectFile1, "logs\\err.log"},
        {RedirectFile2Enabled, "1"},
        {RedirectFile2, "logs\\out.log"},
        {RedirectFlag, "0"},
        {LauncherType, "5"},
        {SplashEnabled, "1"},
        {ClassPath, "A1..\\lib\\tarvo-runtime.jar;S1..\\lib;E0EXTRA_CP;"},
        {MainClass, "com.quendro.Main"},
        {VmOptions, "-Xmx1g \"-Dtitle=A B\""},
        {Arguments, "--port \"80 80\""},
        {AllowJvmArguments, "1"},
        {MinVersion, "17"},
        {MaxVersion, "21"},
        {JvmSearchSequence, "B..\\jre;AC:\\Java;EJAVA_HOME;Y;I;S;"},
        {AllowPrerelease, "0"},
        {RequireJdk, "1"},
        {WorkingDirectory, ".."},
        {ServiceDependencies, "Tcpip,EventLog"},
        {PreferredVmType, "server"},
        {GlobalInstanceLock, "1"},
        {ApplicationId, "quendro"},
        {SplashOption, "1"},
        {OwnJresOnly, "1"},
        {Flavor, "z"},
        {IncludedFileCount, "2"},
        {IncludedFileNames, "lib\\app.jar;empty.txt"},
        {9001, "from another tool"},
        {ApplicationDirectory, "..\\"},
        {NativeLibraryPath, "..\\native;C:\\libs"},
        {SingleInstance, "1"},
        {ActivateRunningInstance, "0"},
        {SplashLine1X, "20"},
        {SplashLine1Y, "21"},
        {SplashLine1Text, "Starting"},
        {SplashLine1FontSize, "8"},
        {SplashLine1Colour, "0,0,0"},
        {SplashLine1Width, "500"},
        {SplashLine2X, "22"},
        {SplashLine2Y, "-40"},
        {SplashLine2Text, "version 3.0"},
        {SplashLine2FontSize, "9"},
        {SplashLine2Colour, "255,0,0"},
        {SplashLine2Width, "501"},
        {SplashTextEnabled, "1"},
        {VersionOptionCount, "2"},
        {VersionOptionPrefix, "21"},
        {VersionOptions, "-XX:+UseZGC"},
        {10203, ""},
        {10204, ""},
        {ServiceRestart, "1"},
        {RestartDelay, "2"},
        {RestartDelayMax, "120"},
        {RestartReset, "90"},
        {RestartLimit, "4"},
        {RestartWindow, "600"},
        {ExitCodes, "10-19=success;3=stop"},
        {RecoveryActions, "restart 60;restart 300;none"},
        {RecoveryReset, "3600"},
        {StopTimeout, "30"},
        {ConsoleLog, "logs\\console.log"},
        {ConsoleLogMaxSize, "10485760"},
        {ConsoleLogKeep, "3"},
        {LogsReadableByUsers, "1"},
        {LimitMemory, "2147483648"},
        {LimitMemoryRestart, "1610612736"},
        {LimitMemoryRestartChecks, "5"},
        {LimitCpuRate, "50"},
        {LimitProcesses, "16"},
        {RedirectMaxSize, "10485760"},
        {RedirectKeep, "3"},
        {RunAsAccount, "NetworkService"},
        {WritableFolders, "logs;data\\cache"},
        {DelayedAutoStart, "1"},
        {PreshutdownSeconds, "120"},
        {ServiceControllers, "CORP\\Operators;S-1-5-32-545"},
        {ServicePrivileges, "SeChangeNotifyPrivilege;SeCreateGlobalPrivilege"},
        {ServiceSidType, "1"},
        {HealthHttp, "http://127.0.0.1:8080/health"},
        {HealthInterval, "15"},
        {HealthTimeout, "3"},
        {HealthFailures, "4"},
        {HealthGrace, "120"},
        {Watchdog, "45"},
        {Environment,
         "JAVA_TOOL_OPTIONS=-Xss2m \"PATH=${PATH};%TARVO_EXEDIR%..\\native\" \"QUENDRO HOME=%TARVO_EXEDIR%..\""},
        {ServiceDisplayName, "Quendro Application Server"},
        {ServiceNameArgument, "0"},
        {ServiceReady, "1"},
        {StartTimeout, "90"},
        {StartupCache, "1"},
    };
    ParsedBlock block = blockOf("app.exe");
    EXPECT_EQ(block.magic, 0xE8E413D5u);
    ASSERT_EQ(block.strings.size(), strings.size());
    for (size_t i = 0; i < strings.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(block.strings[i].first, strings[i].first);
        EXPECT_EQ(block.strings[i].second, strings[i].second);
    }
    // Every named setting of the table is covered by this descriptor, but for the tcp
    // health check: a descriptor takes one check, and this one has http.
    {
        pack::Block tcpOnly;
        std::vector<Diagnostic> problems;
        ASSERT_TRUE(pack::readDescriptor(mainClass + "[service.health]\ntcp = \"127.0.0.1:8080\"\n", "app.toml",
                                         fakeFiles, tcpOnly, problems));
        EXPECT_NE(std::find(tcpOnly.strings.begin(), tcpOnly.strings.end(),
                            std::pair<int32_t, std::string>{HealthTcp, "127.0.0.1:8080"}),
                  tcpOnly.strings.end());
    }
    for (const pack::Setting& s : pack::settingsTable()) {
        if (s.key == HealthTcp) continue;
        bool covered = false;
        for (const auto& [key, value] : strings) covered = covered || key == s.key || key == s.key - 1;
        for (const Message& m : block.messages) covered = covered || m.key == s.key;
        for (const auto& [code, messages] : block.languages)
            for (const Message& m : messages) covered = covered || m.key == s.key;
        EXPECT_TRUE(covered) << s.table << "." << s.name;
    }

    const std::vector<Message> messages = {
        {MessageErrorTitle, u"Error"},
        {1003, u"legacy"},
        {MessageJvmNotStarted, u"m1005"},
        {MessageClassPathMissing, u"m1006 {0}"},
        {MessageClassPathVariable, u"m1008 {0}"},
        {MessageInternalError, u"m1009 {0}"},
        {MessageMainClassMissing, u"m1010"},
        {MessageMainMethodMissing, u"m1011"},
        {MessageNoTempDir, u"m1015"},
        {MessageNoJvm, u"m1016 {0}"},
        {MessageJvmVariableBroken, u"m1018 {0}"},
        {MessageJvmLocationBroken, u"m1020 {0}"},
        {MessageServiceDescription, u"Runs Quendro"},
    };
    EXPECT_EQ(block.messages, messages);
    // Sections by code, so a country's texts follow and override its language's.
    ASSERT_EQ(block.languages.size(), 2u);
    EXPECT_EQ(block.languages[0].first, "de");
    EXPECT_EQ(block.languages[0].second,
              (std::vector<Message>{{MessageErrorTitle, u"Fehler"}, {MessageServiceDescription, u"Betreibt Quendro"}}));
    EXPECT_EQ(block.languages[1].first, "de_CH");
    EXPECT_EQ(block.languages[1].second, (std::vector<Message>{{MessageErrorTitle, u"Fehler (CH)"}}));
    ASSERT_EQ(block.files.size(), 2u);
    EXPECT_EQ(block.files[0].second, (Bytes{0x50, 0x4B, 0xA5}));
    EXPECT_EQ(block.files[1].first, 0);
    EXPECT_EQ(block.filesEnd, read("app.exe").size() - launcherBlockStart(read("app.exe")));
}

// A service never takes JVM options from its start arguments: a descriptor that asks for
// them in a service launcher is packed, with a warning that says so.
TEST_F(DescriptorCli, AllowingJvmArgumentsInAServiceLauncherIsWarnedAbout) {
    const std::pair<const char*, bool> kinds[] = {{"service", true}, {"console", false}, {"gui", false}};
    for (const auto& [kind, warned] : kinds) {
        writeText("app.toml", mainClass + "allow-jvm-arguments = true\n[launcher]\nkind = \"" + kind + "\"\n");
        CliResult r = build("app.toml", "app.exe");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, warned ? "tarvo-pack: warning: application.allow-jvm-arguments does not apply to the service: "
                                  "whoever may start it chooses its start arguments, so its -J words reach main, "
                                  "never the JVM\n"
                                : "")
            << kind;
    }
}

// A size is stored as its number of bytes; inspect shows it in the largest unit that
// divides it, which builds the same bytes again.
TEST_F(DescriptorCli, SizesAreStoredInBytesAndShownInTheirLargestUnit) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"\"10M\"", "10485760", "\"10M\""}, {"\"1024K\"", "1048576", "\"1M\""}, {"2048", "2048", "\"2K\""},
        {"1536", "1536", "\"1536\""},       {"\"3G\"", "3221225472", "\"3G\""},  {"0", "0", "\"0\""},
        {"\"4096\"", "4096", "\"4K\""},
    };
    for (const auto& [written, stored, shown] : cases) {
        SCOPED_TRACE(written);
        writeText("app.toml", mainClass + "[service]\nconsole-log-max-size = " + written + "\n");
        ASSERT_EQ(build("app.toml", "app.exe").exitCode, 0);
        std::map<int32_t, std::string> strings;
        for (const auto& [key, value] : blockOf("app.exe").strings) strings[key] = value;
        EXPECT_EQ(strings[ConsoleLogMaxSize], stored);
        CliResult shownBack = run({"inspect", path("app.exe")});
        EXPECT_NE(shownBack.out.find("\nconsole-log-max-size = " + shown + "  #"), std::string::npos) << shownBack.out;
    }
}

TEST_F(DescriptorCli, TheFlavorDefaultsToTheWrapperAndEightBitTextsAreLatin1) {
    writeText("app.toml", "[service]\nname = \"Dienst f\xC3\xBCr \xC3\x84rzte\"\n[application]\nmain-class = \"M\"\n"
                          "[messages]\nno-jvm = \"\xE2\x82\xAC \xF0\x9F\x98\x80\"\n");
    ASSERT_EQ(build("app.toml", "app.exe").exitCode, 0);
    ParsedBlock block = blockOf("app.exe");
    std::map<int32_t, std::string> strings(block.strings.begin(), block.strings.end());
    EXPECT_EQ(strings[Flavor], "t");
    EXPECT_EQ(strings[ServiceName], "Dienst f\xFCr \xC4rzte");
    // The message given, and the English text of every other one the launcher shows.
    ASSERT_EQ(block.messages.size(), std::size(defaultMessages));
    for (const Message& m : block.messages) {
        if (m.key == MessageNoJvm) {
            EXPECT_EQ(m.text, (std::u16string{0x20AC, u' ', 0xD83D, 0xDE00}));
            continue;
        }
        auto fallback = std::find_if(std::begin(defaultMessages), std::end(defaultMessages),
                                     [&](const DefaultMessage& d) { return d.key == m.key; });
        ASSERT_NE(fallback, std::end(defaultMessages)) << m.key;
        EXPECT_EQ(m.text, std::u16string(fallback->text, fallback->text + std::strlen(fallback->text))) << m.key;
    }
}

// Without java.search the launcher searches the registry (the JavaSoft keys, then the
// keys today's installers write), then JAVA_HOME. An empty search writes no sequence at
// all, and each form comes back from inspect as a descriptor that builds the same bytes.
TEST_F(DescriptorCli, TheDefaultSearchIsTheRegistryTodaysInstallersThenJavaHome) {
    struct Case {
        const char* name;
        std::string java;      // what follows the main class
        const char* stored;    // key 128, nullptr for none
        const char* shown;     // the line inspect writes for it
    };
    const Case cases[] = {
        {"no search", "", "Y;I;EJAVA_HOME;",
         "\nsearch = [\n  \"registry\",\n  \"installed\",\n  { env = \"JAVA_HOME\" },\n]  #"},
        {"empty search", "[java]\nsearch = []\n", nullptr, "\nsearch = []  #"},
        {"installed alone", "[java]\nsearch = [\"installed\"]\n", "I;", "\nsearch = [\"installed\"]  #"},
        {"legacy registry alone", "[java]\nsearch = [\"registry\"]\n", "Y;", "\nsearch = [\"registry\"]  #"},
        {"empty by number", "[keys]\n128 = \"\"\n", "", "\n[keys]\n128 = \"\"\n"},
        {"sequence by number", "[keys]\n128 = \"S;\"\n", "S;", "\nsearch = [\"path\"]  #"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText("app.toml", mainClass + c.java);
        CliResult built = build("app.toml", "first.exe");
        ASSERT_EQ(built.exitCode, 0) << built.err;
        std::map<int32_t, std::string> strings;
        for (const auto& [key, value] : blockOf("first.exe").strings) strings[key] = value;
        if (c.stored)
            EXPECT_EQ(strings.count(JvmSearchSequence) ? strings[JvmSearchSequence] : "<none>", c.stored);
        else
            EXPECT_EQ(strings.count(JvmSearchSequence), 0u) << strings[JvmSearchSequence];
        CliResult shown = run({"inspect", path("first.exe"), "-o", path("back.toml")});
        ASSERT_EQ(shown.exitCode, 0) << shown.err;
        EXPECT_NE(text("back.toml").find(c.shown), std::string::npos) << text("back.toml");
        ASSERT_EQ(build("back.toml", "second.exe").exitCode, 0);
        EXPECT_EQ(read("first.exe"), read("second.exe")) << text("back.toml");
    }
    // A block without a sequence, from another tool, is rebuilt without one.
    ASSERT_EQ(run({"--string", "122=M", path("launcher.exe"), path("other.exe")}).exitCode, 0);
    ASSERT_EQ(run({"inspect", path("other.exe"), "-o", path("other.toml")}).exitCode, 0);
    ASSERT_EQ(build("other.toml", "rebuilt.exe").exitCode, 0);
    for (const auto& [key, value] : blockOf("rebuilt.exe").strings) EXPECT_NE(key, JvmSearchSequence) << value;
}

TEST_F(DescriptorCli, JvmOptionsReachTheBlockAsTheLauncherSplitsThem) {
    const std::vector<std::string> words = {"-Dtitle=My Server", "-Dq=say \"hi\"", "-Dn=it's",
                                            "-Dpath=C:\\Program Files\\x\\", "", "-Dhome=%TARVO_EXEDIR%.."};
    writeText("app.toml", "[application]\nmain-class = \"M\"\narguments = ['-Dq=say \"hi\"', 'a\\b c']\n"
                          "[jvm]\noptions = ['-Dtitle=My Server', '-Dq=say \"hi\"', \"-Dn=it's\", "
                          "'-Dpath=C:\\Program Files\\x\\', '', '-Dhome=%TARVO_EXEDIR%..']\n");
    CliResult r = build("app.toml", "app.exe");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::map<int32_t, std::string> strings;
    for (const auto& [key, value] : blockOf("app.exe").strings) strings[key] = value;
    EXPECT_EQ(launcherSplit(strings[VmOptions]), words) << strings[VmOptions];
    EXPECT_EQ(launcherSplit(strings[Arguments]), (std::vector<std::string>{"-Dq=say \"hi\"", "a\\b c"}))
        << strings[Arguments];
}

TEST_F(DescriptorCli, ABadDescriptorExitsWith2AndWritesNothing) {
    writeText("app.toml", "[service]\nname = 5\n[application]\nmain-class = \"\"\n");
    write("app.exe", {'o', 'l', 'd'});
    CliResult r = build("app.toml", "app.exe");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, path("app.toml") + ":2:8: service.name must be a text, not an integer\n" + path("app.toml") +
                         ":4:14: application.main-class is empty\n");
    EXPECT_EQ(read("app.exe"), (Bytes{'o', 'l', 'd'}));
    EXPECT_FALSE(fs::exists(path("app.exe.partial")));

    // A launcher that cannot be packed: exit 1, and the old output stays.
    writeText("good.toml", mainClass);
    write("launcher.exe", {'M', 'Z'});
    r = build("good.toml", "app.exe");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("not a PE file"), std::string::npos) << r.err;
    EXPECT_EQ(read("app.exe"), (Bytes{'o', 'l', 'd'}));
}

// The service's account and folders: every mistake at once, with its place, and no
// launcher written.
TEST_F(DescriptorCli, AccountAndFolderMistakesExitWith2AndWriteNothing) {
    writeText("app.toml", "[service]\naccount = 'CORP\\'\nwritable = ['..\\shared']\npreshutdown-timeout = 0\n"
                          "[application]\nmain-class = \"M\"\n[launcher]\nworking-directory = \"..\"\n");
    CliResult r = build("app.toml", "app.exe");
    EXPECT_EQ(r.exitCode, 2);
    std::string at = path("app.toml");
    EXPECT_EQ(r.err, at + ":2:11: service.account \"CORP\\\" is no account the launcher can register: use " +
                         serviceAccountChoices + "\n" +
                     at + ":3:13: service.writable[0]: folder \"..\\shared\" climbs out of the working directory "
                          "with \"..\"\n" +
                     at + ":4:23: service.preshutdown-timeout must lie between 1 and 4294967 seconds\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(path("app.exe")));
    EXPECT_FALSE(fs::exists(path("app.exe.partial")));
}

TEST_F(DescriptorCli, InspectReadsTheServiceAccountSettingsBackByName) {
    writeText("app.toml", "[service]\naccount = \"virtual\"\nwritable = ['logs', 'data/cache']\ndelayed-start = true\n"
                          "preshutdown-timeout = 120\ncontrollers = ['CORP\\Operators', 'S-1-5-32-545']\n"
                          "privileges = ['SeChangeNotifyPrivilege']\nsid-type = \"restricted\"\n"
                          "[launcher]\nworking-directory = \"..\"\n" + mainClass);
    ASSERT_EQ(build("app.toml", "app.exe").exitCode, 0);
    CliResult shown = run({"inspect", path("app.exe")});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    for (const char* line : {"\naccount = \"virtual\"  # ", "\nwritable = [\"logs\", 'data\\cache']  # ",
                             "\ndelayed-start = true  # ", "\npreshutdown-timeout = 120  # ",
                             "\ncontrollers = ['CORP\\Operators', \"S-1-5-32-545\"]  # ",
                             "\nprivileges = [\"SeChangeNotifyPrivilege\"]  # ", "\nsid-type = \"restricted\"  # "})
        EXPECT_NE(shown.out.find(line), std::string::npos) << line << "\n" << shown.out;
    EXPECT_EQ(shown.out.find("[keys]"), std::string::npos) << shown.out;

    // What the tool would refuse, written by another tool, is shown by number.
    CliResult packed = run({"--string", "122=M", "--string", "30100=CORP\\", "--string", "30103=0",
                            path("launcher.exe"), path("other.exe")});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    shown = run({"inspect", path("other.exe")});
    EXPECT_NE(shown.out.find("\n[keys]\n30100 = 'CORP\\'\n30103 = \"0\"\n"), std::string::npos) << shown.out;
}

TEST_F(DescriptorCli, BuildingTwiceGivesTheSameBytes) {
    writeText("app.toml", everySetting);
    write("app.jar", {1, 2, 3});
    write("empty.txt", {});
    ASSERT_EQ(build("app.toml", "one.exe").exitCode, 0);
    // From another working directory, with the descriptor named relative to it.
    std::string command = "cd " + shellQuote(dir.parent_path().string()) + " && " + shellQuote(TARVO_PACK_EXE) +
                          " build " + shellQuote(dir.filename().string() + "/app.toml") + " -o " +
                          shellQuote(path("two.exe")) + " --launcher " + shellQuote(path("launcher.exe"));
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read("one.exe"), read("two.exe"));
}

TEST_F(DescriptorCli, InspectThenBuildGivesTheSameLauncher) {
    const std::string example = slurp(fs::path(TARVO_SOURCE_DIR) / "examples/quendro/quendro.toml");
    ASSERT_FALSE(example.empty());
    struct Case {
        const char* name;
        std::string descriptor;
    };
    // The annotated descriptor of the README's "A complete descriptor".
    const std::string readme = slurp(fs::path(TARVO_SOURCE_DIR) / "README.md");
    size_t section = readme.find("## A complete descriptor");
    size_t open = readme.find("```toml\n", section);
    size_t close = readme.find("```", open + 8);
    ASSERT_NE(section, std::string::npos);
    ASSERT_NE(open, std::string::npos);
    const Case cases[] = {{"the example", example},
                          {"the README's server", readme.substr(open + 8, close - open - 8)},
                          {"every setting, unknown keys and files", everySetting},
                          // Found by the descriptor fuzz target: the empty section is in the block.
                          {"an empty translations section", example + "\n[translations.fr]\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText("app.toml", c.descriptor);
        write("app.jar", {9, 8, 7});
        write("empty.txt", {});
        ASSERT_EQ(build("app.toml", "first.exe").exitCode, 0);
        fs::create_directories(dir / "back");
        CliResult shown = run({"inspect", path("first.exe"), "-o", path("back/app.toml"), "--extract", path("back/files")});
        ASSERT_EQ(shown.exitCode, 0) << shown.err;
        EXPECT_EQ(shown.err, "");  // nothing the descriptor could not express
        CliResult again = build("back/app.toml", "second.exe");
        ASSERT_EQ(again.exitCode, 0) << again.err << text("back/app.toml");
        EXPECT_EQ(read("first.exe"), read("second.exe")) << text("back/app.toml");
        fs::remove_all(dir / "back");
    }
    // Unknown keys are shown by number, included files point where --extract put them.
    writeText("app.toml", everySetting);
    ASSERT_EQ(build("app.toml", "first.exe").exitCode, 0);
    CliResult shown = run({"inspect", path("first.exe")});
    EXPECT_NE(shown.out.find("\n[keys]\n9001 = \"from another tool\"\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\n1003 = \"legacy\"\n"), std::string::npos) << shown.out;
    // The variables as a table of their own, a name with a blank quoted.
    EXPECT_NE(shown.out.find("in name order\nJAVA_TOOL_OPTIONS = \"-Xss2m\"\nPATH = '${PATH};%TARVO_EXEDIR%..\\native'\n"
                             "\"QUENDRO HOME\" = \"%TARVO_EXEDIR%..\"\n"),
              std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("\ndisplay-name = \"Quendro Application Server\""), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\n[[files]]\nname = 'lib\\app.jar'\nsource = \"lib/app.jar\"\n"), std::string::npos)
        << shown.out;
    EXPECT_EQ(shown.err, "tarvo-pack: note: 2 included file(s) not written; add --extract DIR to write them\n");
}

// A block another tool wrote, in its own order and form: inspect shows every setting,
// unknown keys by number, and says that a rebuild writes different bytes.
TEST_F(DescriptorCli, InspectOfABlockFromAnotherToolKeepsEverySetting) {
    CliResult packed = run({"--string", "122=com.other.Main", "--string", "9001=kept", "--string", "101=Svc",
                            "--string", "121=S1lib;;S0opt", "--string", "107=3", "--message", "1000=Oops",
                            "--message", "de:1000=Hoppla", "--string", "30300=A=1 NOVALUE a=2", path("launcher.exe"),
                            path("other.exe")});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    CliResult shown = run({"inspect", path("other.exe"), "-o", path("other.toml")});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.err.find("not written by tarvo-pack build"), std::string::npos) << shown.err;
    std::string descriptor = text("other.toml");
    for (const char* part : {"name = \"Svc\"", "main-class = \"com.other.Main\"", "error-title = \"Oops\"",
                             "[translations.de]\nerror-title = \"Hoppla\"", "flavor = \"installer\"",
                             "9001 = \"kept\"", "107 = \"3\"", "121 = \"S1lib;;S0opt\"",
                             // Words the launcher would set only partly: kept as they are.
                             "30300 = \"A=1 NOVALUE a=2\""})
        EXPECT_NE(descriptor.find(part), std::string::npos) << part << "\n" << descriptor;
    ASSERT_EQ(build("other.toml", "rebuilt.exe").exitCode, 0);
    ParsedBlock before = blockOf("other.exe"), after = blockOf("rebuilt.exe");
    std::map<int32_t, std::string> was(before.strings.begin(), before.strings.end());
    std::map<int32_t, std::string> now(after.strings.begin(), after.strings.end());
    was[Flavor] = "z";  // no flavor means the installer flavor; the descriptor says so
    EXPECT_EQ(now, was);
    // The rebuild keeps the block's messages and gives every missing one its English text.
    std::vector<Message> expected = before.messages;
    for (const DefaultMessage& d : defaultMessages)
        if (d.key != MessageErrorTitle) expected.push_back({d.key, std::u16string(d.text, d.text + std::strlen(d.text))});
    std::sort(expected.begin(), expected.end(), [](const Message& a, const Message& b) { return a.key < b.key; });
    EXPECT_EQ(after.messages, expected);
    EXPECT_EQ(after.languages, before.languages);
}

TEST_F(DescriptorCli, InspectAndBuildRefuseWhatTheyCannotUse) {
    writeText("app.toml", mainClass);
    ASSERT_EQ(build("app.toml", "app.exe").exitCode, 0);
    Bytes packed = read("app.exe");
    uint64_t start = launcherBlockStart(packed);
    write("cut.exe", Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(start + 30)));
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {{"inspect", path("launcher.exe")}, 1, "no configuration block behind the last section"},
        {{"inspect", path("cut.exe")}, 1, "a string record runs past the end of the file"},
        {{"inspect", path("missing.exe")}, 1, "cannot open"},
        {{"inspect"}, 2, "inspect expects one PACKED.exe, got 0 file argument(s)"},
        {{"build", path("app.toml"), path("other.toml")}, 2, "build expects one DESCRIPTOR.toml, got 2"},
        {{"build", path("app.toml"), "--extract", "x"}, 2, "unknown option --extract"},
        {{"build", path("app.toml"), "-o"}, 2, "-o needs a value"},
        {{"build", path("missing.toml")}, 2, "cannot open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        CliResult r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// A signed launcher: packing would break its signature, so it is refused unless the
// signature is dropped first.
// A launcher packed elsewhere may name any path for its files. --extract writes only below
// its folder: a name that could lead elsewhere is refused before anything is written.
TEST_F(DescriptorCli, InspectExtractWritesOnlyBelowItsFolder) {
    // The folder lies two levels down, so a climb has somewhere to land that the test sees.
    const fs::path outer = dir / "outer", inner = outer / "inner";
    std::string rooted = (dir / "rooted.txt").string();
    std::replace(rooted.begin(), rooted.end(), '/', '\\');
    const std::pair<std::string, const char*> refused[] = {
        {"..\\escape.txt", "made only of dots and blanks"},
        {"lib\\..\\..\\escape.txt", "made only of dots and blanks"},
        {"..", "made only of dots and blanks"},
        {". .\\escape.txt", "made only of dots and blanks"},
        {"../escape.txt", "holds a slash"},
        {"lib/../../escape.txt", "holds a slash"},
        {rooted, "has an empty path step"},
        {"\\" + rooted, "has an empty path step"},
        {"lib\\\\escape.txt", "has an empty path step"},
        {"lib\\", "has an empty path step"},
        {"c:\\escape.txt", "holds a colon"},
        {"app.jar:stream", "holds a colon"},
        {"con", "names a device"},
        {"lib\\NUL.txt", "names a device"},
        {std::string("ok.jar\0/../../escape.txt", 24), "holds a NUL byte"},
    };
    for (const auto& [name, why] : refused) {
        SCOPED_TRACE(name);
        pack::Block block;
        block.files = {{"good.jar", {1, 2}}, {name, {3}}};
        std::string error;
        ASSERT_TRUE(pack::packLauncherFile(path("launcher.exe"), path("crafted.exe"), block, error)) << error;
        fs::remove_all(outer);
        fs::create_directories(inner);
        CliResult r = run({"inspect", path("crafted.exe"), "-o", (inner / "app.toml").string(), "--extract",
                           (inner / "files").string()});
        EXPECT_EQ(r.exitCode, 2);
        // Shown up to a NUL byte, where a C string ends.
        EXPECT_NE(r.err.find("included file name \"" + std::string(name.c_str()) + "\" "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.ends_with("; nothing written\n")) << r.err;
        EXPECT_EQ(r.out, "");
        // Nothing at all: neither the good file nor the descriptor, inside or outside.
        EXPECT_TRUE(fs::is_empty(inner));
        EXPECT_EQ(std::distance(fs::directory_iterator(outer), fs::directory_iterator()), 1);
        EXPECT_FALSE(fs::exists(dir / "rooted.txt"));
    }
    // A link planted in the folder, on the way to a file or in its place, is not followed.
    fs::create_directories(dir / "elsewhere");
    pack::Block linked;
    linked.files = {{"good.jar", {1}}, {"lib\\app.jar", {2}}};
    std::string packError;
    ASSERT_TRUE(pack::packLauncherFile(path("launcher.exe"), path("linked.exe"), linked, packError)) << packError;
    for (const char* planted : {"lib", "good.jar"}) {
        SCOPED_TRACE(planted);
        fs::remove_all(outer);
        fs::create_directories(inner / "files");
        if (std::string(planted) == "lib")
            fs::create_directory_symlink(dir / "elsewhere", inner / "files" / planted);
        else
            fs::create_symlink(dir / "elsewhere" / planted, inner / "files" / planted);
        CliResult r = run({"inspect", path("linked.exe"), "-o", (inner / "app.toml").string(), "--extract",
                           (inner / "files").string()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(planted + std::string(" is a symbolic link; nothing written")), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
        EXPECT_FALSE(fs::exists(inner / "app.toml"));
    }
    fs::remove_all(outer);
    fs::create_directories(inner);
    // Names that only look odd stay inside and are written.
    pack::Block block;
    block.files = {{"lib\\x..y.jar", {1}}, {".hidden", {2}}, {"...x", {3}}, {"com10", {4}}};
    std::string error;
    ASSERT_TRUE(pack::packLauncherFile(path("launcher.exe"), path("odd.exe"), block, error)) << error;
    CliResult r = run({"inspect", path("odd.exe"), "-o", (inner / "app.toml").string(), "--extract", (inner / "files").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* name : {"lib/x..y.jar", ".hidden", "...x", "com10"})
        EXPECT_TRUE(fs::is_regular_file(inner / "files" / name)) << name;
}

TEST_F(DescriptorCli, ASignedLauncherIsRefusedUnlessTheSignatureIsDropped) {
    Bytes signedImage = image;
    size_t optional = getLE(image, 60, 4) + 24;
    setLE(signedImage, optional, 0x20b, 2);  // PE32+
    Bytes unsignedImage = signedImage;
    while (signedImage.size() % 8) signedImage.push_back(0);
    uint64_t tableAt = signedImage.size();
    Bytes table = {0x18, 0, 0, 0, 0, 2, 2, 0};
    table.resize(24, 0x5A);
    signedImage.insert(signedImage.end(), table.begin(), table.end());
    setLE(signedImage, optional + 112 + 4 * 8, tableAt, 4);
    setLE(signedImage, optional + 112 + 4 * 8 + 4, table.size(), 4);
    write("launcher.exe", signedImage);
    writeText("app.toml", mainClass);

    CliResult refused = build("app.toml", "app.exe");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("the launcher is signed (certificate table of 24 bytes at offset " +
                               std::to_string(tableAt) + ")"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("--drop-signature"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(path("app.exe")));
    // The low-level command line refuses it the same way.
    CliResult low = run({"--string", "101=x", path("launcher.exe"), path("low.exe")});
    EXPECT_EQ(low.exitCode, 1);
    EXPECT_NE(low.err.find("the launcher is signed"), std::string::npos) << low.err;

    CliResult dropped = build("app.toml", "app.exe", {"--drop-signature"});
    ASSERT_EQ(dropped.exitCode, 0) << dropped.err;
    Bytes out = read("app.exe");
    ASSERT_GT(out.size(), unsignedImage.size());
    Bytes front(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(unsignedImage.size()));
    EXPECT_EQ(getLE(front, optional + 112 + 4 * 8, 8), 0u);  // no certificate table any more
    EXPECT_NE(getLE(front, optional + 64, 4), 0u);           // the checksum is computed anew
    setLE(front, optional + 64, 0, 4);
    EXPECT_EQ(front, unsignedImage);
    EXPECT_EQ(launcherBlockStart(out), unsignedImage.size());
    EXPECT_EQ(getLE(out, unsignedImage.size(), 4), 0xE8E413D5u);
}

}  // namespace
}  // namespace tarvo::packtest
