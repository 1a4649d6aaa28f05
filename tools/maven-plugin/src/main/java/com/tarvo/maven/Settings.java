package com.tarvo.maven;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;

/**
 * The named settings of a descriptor and how each one becomes configuration records. Key,
 * descriptor name and longest value of every setting come from the launcher's table
 * ({@link SettingsTable}); this class adds only how a value is written, row by row in the
 * order tarvo-pack inspect prints them.
 */
final class Settings {
    private Settings() {}

    enum Type {
        TEXT, FLAG, INTEGER, VERSION, CHOICE, LIST, WORDS, CLASS_PATH, SEARCH, REDIRECT, SPLASH_ENABLED,
        VERSION_OPTIONS, ACCOUNT, SECONDS, FOLDERS, MESSAGE, NON_NEGATIVE, SIZE, RECOVERY, HEALTH_CHECK, POSITIVE,
        ENVIRONMENT  // a table of NAME = "value" pairs, the table itself being the setting
    }

    /** Record values by key; string records hold Latin-1 text, one char per byte. */
    static final class Records {
        final TreeMap<Integer, String> strings = new TreeMap<>();
        final TreeMap<Integer, String> messages = new TreeMap<>();
    }

    static final class Problem {
        final Toml.Position at;
        final String reason;

        Problem(Toml.Position at, String reason) {
            this.at = at;
            this.reason = reason;
        }
    }

    static final class Setting {
        final String code;
        final String table;
        final String name;
        final Type type;
        final int key;
        final int limit;           // longest value the launcher reads; 0: unlimited
        final String[][] choices;  // word, stored
        final char separator;
        final String help;

        Setting(String code, String table, String name, Type type, int key, int limit, String[][] choices, char separator,
                String help) {
            this.code = code;
            this.table = table;
            this.name = name;
            this.type = type;
            this.key = key;
            this.limit = limit;
            this.choices = choices;
            this.separator = separator;
            this.help = help;
        }

        String where() { return table.isEmpty() ? name : table + "." + name; }
    }

    private static final String[][] NONE = {};

    private static Setting row(String code, Type type, String[][] choices, char separator, String help) {
        SettingsTable.Row core = SettingsTable.row(code);
        if (core.table == null)
            throw new IllegalStateException("settings table row " + code + " has no descriptor name");
        // The count names the version options; each entry's options are what has to fit.
        int size = type == Type.VERSION_OPTIONS ? SettingsTable.row("VersionOptions").size : core.size;
        return new Setting(code, core.table, core.name, type, core.key, size > 0 ? size - 1 : 0, choices, separator, help);
    }

    private static Setting row(String code, Type type, String help) { return row(code, type, NONE, (char) 0, help); }

    private static Setting row(String code, Type type) { return row(code, type, NONE, (char) 0, ""); }

    private static final List<Setting> TABLE = Collections.unmodifiableList(List.of(
            row("ServiceName", Type.TEXT, "Windows service name; a name after the command word replaces it"),
            row("ServiceDisplayName", Type.TEXT, "shown in the Services console; the service name when not set"),
            row("MessageServiceDescription", Type.MESSAGE, "shown in the Services console"),
            row("ServiceDependencies", Type.LIST, NONE, ',', "services that must run first"),
            row("RunAsAccount", Type.ACCOUNT,
                    "LocalSystem, LocalService, NetworkService, virtual, DOMAIN\\name$, or a user DOMAIN\\name, .\\name, name@domain"),
            row("ServiceControllers", Type.LIST, NONE, ';', "accounts or groups (names or SIDs) that may query, start and stop it"),
            row("ServicePrivileges", Type.LIST, NONE, ';', "the only privileges its token keeps, such as SeChangeNotifyPrivilege"),
            row("ServiceSidType", Type.CHOICE, new String[][] {{"unrestricted", "1"}, {"restricted", "3"}}, (char) 0,
                    "the service's own SID NT SERVICE\\<name> in its token, to grant folders to"),
            row("WritableFolders", Type.FOLDERS, "the account may modify them; relative to the working directory"),
            row("DelayedAutoStart", Type.FLAG, "automatic start shortly after the other automatic services"),
            row("PreshutdownSeconds", Type.SECONDS, "time to stop when Windows announces its shutdown"),
            row("ServiceRestart", Type.CHOICE, new String[][] {{"never", "0"}, {"on-failure", "1"}, {"always", "2"}}, (char) 0,
                    "after an end without a stop request; on-failure: only a non-zero exit code"),
            row("RestartDelay", Type.NON_NEGATIVE, "seconds before the first restart, doubled for each further one"),
            row("RestartDelayMax", Type.NON_NEGATIVE, "seconds the delay grows to at most"),
            row("RestartReset", Type.NON_NEGATIVE, "seconds a child must run for the delay to start over"),
            row("RestartLimit", Type.NON_NEGATIVE, "more restarts within restart-window: the service ends, Windows' recovery applies"),
            row("RestartWindow", Type.NON_NEGATIVE, "seconds"),
            row("RecoveryActions", Type.RECOVERY, "Windows' failure actions, set by /install: \"restart N\" (seconds) or \"none\""),
            row("RecoveryReset", Type.NON_NEGATIVE, "seconds without a failure after which Windows starts the actions over"),
            row("StopTimeout", Type.NON_NEGATIVE, "seconds a stop may take before the application is ended"),
            row("ConsoleLog", Type.TEXT, "the application's console output, relative to the working directory"),
            row("ConsoleLogMaxSize", Type.SIZE, "rotated at this size (K, M, G); 0: never"),
            row("ConsoleLogKeep", Type.NON_NEGATIVE, "rotated files kept: NAME.1 (the newest) to NAME.N"),
            row("HealthTcp", Type.HEALTH_CHECK, "healthy when a connection to this loopback address or named host is accepted"),
            row("HealthHttp", Type.HEALTH_CHECK, "healthy when this URL answers with a 2xx status (plain HTTP)"),
            row("HealthInterval", Type.POSITIVE, "seconds from one check to the next (10)"),
            row("HealthTimeout", Type.POSITIVE, "seconds a check may take (5)"),
            row("HealthFailures", Type.POSITIVE, "failed checks in a row that make the application unhealthy (3)"),
            row("HealthGrace", Type.NON_NEGATIVE, "seconds after a start before checks count (60)"),
            row("ServiceReady", Type.CHOICE, new String[][] {{"started", "0"}, {"health", "1"}, {"signal", "2"}}, (char) 0,
                    "running once the child started, its first health check passed, or it called TarvoService.ready()"),
            row("StartTimeout", Type.SECONDS, "seconds to be ready before the start fails (120)"),

            row("LauncherType", Type.CHOICE, new String[][] {{"console", "0"}, {"gui", "1"}, {"service", "4"}, {"gui-console", "5"}},
                    (char) 0, "service: /install sets automatic start; gui: errors in a message box, javaw.exe"),
            row("Flavor", Type.CHOICE, new String[][] {{"wrapper", "t"}, {"installer", "z"}}, (char) 0,
                    "wrapper: Java starts in com.tarvo.runtime.WinLauncher (tarvo-runtime.jar)"),
            row("WorkingDirectory", Type.TEXT, "relative to the launcher's directory"),
            row("ApplicationDirectory", Type.TEXT, "relative to the launcher's directory"),

            row("MainClass", Type.TEXT),
            row("Arguments", Type.WORDS, "passed to main before the command line's"),
            row("AllowJvmArguments", Type.FLAG, "command-line words -J<option> become JVM options"),
            row("ClassPath", Type.CLASS_PATH),
            row("NativeLibraryPath", Type.LIST, NONE, ';', "put in front of PATH"),

            row("MinVersion", Type.VERSION),
            row("MaxVersion", Type.VERSION, "only as many components as given are compared"),
            row("JvmSearchSequence", Type.SEARCH, "tried in this order"),
            row("AllowPrerelease", Type.FLAG),
            row("RequireJdk", Type.FLAG),
            row("OwnJresOnly", Type.FLAG, "registry search: only runtimes the product's installers placed"),
            row("ApplicationId", Type.TEXT, "registry value listing earlier installations"),
            row("PreferredVmType", Type.TEXT, "bin subdirectory tried first for jvm.dll"),

            row("VmOptions", Type.WORDS),
            row("VersionOptionCount", Type.VERSION_OPTIONS, "the first entry whose prefix starts the version applies"),

            row("Environment", Type.ENVIRONMENT, "set before the JVM starts; ${NAME} and %TARVO_EXEDIR% expand, in name order"),


            row("RedirectFile1", Type.REDIRECT, "System.err goes here"),
            row("RedirectFile2", Type.REDIRECT, "System.out goes here"),
            row("RedirectFlag", Type.FLAG, "false: the files are truncated at start"),
            row("RedirectMaxSize", Type.SIZE, "a file that would grow past it becomes NAME.1; \"0\": no rotation"),
            row("RedirectKeep", Type.NON_NEGATIVE, "rotated files kept (NAME.1 the newest); default 5"),

            row("SingleInstance", Type.FLAG),
            row("GlobalInstanceLock", Type.FLAG, "one instance per machine instead of per session"),
            row("ActivateRunningInstance", Type.FLAG, "bring the running instance's windows to the front"),

            row("SplashEnabled", Type.SPLASH_ENABLED),
            row("SplashOption", Type.FLAG),
            row("SplashLine1Text", Type.TEXT),
            row("SplashLine1X", Type.INTEGER),
            row("SplashLine1Y", Type.INTEGER),
            row("SplashLine1FontSize", Type.INTEGER),
            row("SplashLine1Colour", Type.TEXT),
            row("SplashLine1Width", Type.INTEGER),
            row("SplashLine2Text", Type.TEXT),
            row("SplashLine2X", Type.INTEGER),
            row("SplashLine2Y", Type.INTEGER),
            row("SplashLine2FontSize", Type.INTEGER),
            row("SplashLine2Colour", Type.TEXT),
            row("SplashLine2Width", Type.INTEGER),

            row("MessageErrorTitle", Type.MESSAGE),
            row("MessageJvmNotStarted", Type.MESSAGE),
            row("MessageClassPathMissing", Type.MESSAGE),
            row("MessageClassPathVariable", Type.MESSAGE),
            row("MessageInternalError", Type.MESSAGE),
            row("MessageMainClassMissing", Type.MESSAGE),
            row("MessageMainMethodMissing", Type.MESSAGE),
            row("MessageNoTempDir", Type.MESSAGE),
            row("MessageNoJvm", Type.MESSAGE),
            row("MessageJvmVariableBroken", Type.MESSAGE),
            row("MessageJvmLocationBroken", Type.MESSAGE)));

    static List<Setting> table() { return TABLE; }

    static Setting find(String table, String name) {
        for (Setting s : TABLE)
            if (s.table.equals(table) && s.name.equals(name)) return s;
        return null;
    }

    static Setting findMessage(String name) { return find("messages", name); }

    static Setting findMessageByKey(int key) {
        for (Setting s : TABLE)
            if (s.type == Type.MESSAGE && s.key == key && s.table.equals("messages")) return s;
        return null;
    }

    /** Whether some setting lives in the dotted table `path` or below it. */
    static boolean hasSettingsUnder(String path) {
        for (Setting s : TABLE)
            if (s.table.equals(path) || s.table.startsWith(path + ".")) return true;
        return false;
    }

    // ---- encoding ----

    static final long MAX_NON_NEGATIVE = Integer.MAX_VALUE;
    // Seconds counted by Windows and the service in 32-bit milliseconds.
    static final long MAX_SECONDS = 0xFFFFFFFFL / 1000;

    private static void problem(List<Problem> problems, Toml.Node node, String reason) {
        problems.add(new Problem(node.at, reason));
    }

    private static boolean expect(Toml.Node node, Class<? extends Toml.Node> type, String what, String expected,
                                  List<Problem> problems) {
        if (type.isInstance(node)) return true;
        problem(problems, node, what + " must be " + expected + ", not " + Toml.typeName(node));
        return false;
    }

    /** The text as Latin-1 (one char per byte), or null with a problem. */
    static String encodeText(Toml.Node node, String what, int limit, List<Problem> problems) {
        if (!expect(node, Toml.Text.class, what, "a text", problems)) return null;
        String reason = Text.latin1Problem(((Toml.Text) node).value);
        if (reason != null) {
            problem(problems, node, what + ": " + reason);
            return null;
        }
        String out = ((Toml.Text) node).value;
        return checkLength(node, what, out.length(), limit, problems) ? out : null;
    }

    private static boolean checkLength(Toml.Node node, String what, int length, int limit, List<Problem> problems) {
        if (limit > 0 && length > limit) {
            problem(problems, node, what + " takes " + length + " bytes as stored; the launcher reads at most " + limit);
            return false;
        }
        return true;
    }

    private static String encodeListItem(Toml.Node node, String what, char separator, List<Problem> problems) {
        String out = encodeText(node, what, 0, problems);
        if (out == null) return null;
        if (out.isEmpty()) {
            problem(problems, node, what + " must not be empty");
            return null;
        }
        if (out.indexOf(separator) >= 0) {
            problem(problems, node, what + " must not contain \"" + separator + "\": the launcher separates entries with it");
            return null;
        }
        return out;
    }

    private static String encodeWords(Toml.Node node, String what, int limit, List<Problem> problems) {
        if (!expect(node, Toml.Array.class, what, "an array of words", problems)) return null;
        List<String> words = new ArrayList<>();
        boolean ok = true;
        List<Toml.Node> items = ((Toml.Array) node).items;
        for (int i = 0; i < items.size(); i++) {
            String word = encodeText(items.get(i), what + "[" + i + "]", 0, problems);
            if (word != null) words.add(word);
            else ok = false;
        }
        if (!ok) return null;
        String[] reason = new String[1];
        String out = Words.join(words, reason);
        if (out == null) {
            problem(problems, node, what + ": " + reason[0]);
            return null;
        }
        return checkLength(node, what, out.length(), limit, problems) ? out : null;
    }

    // Windows keeps one variable per name whatever its case: the Latin-1 letters folded
    // as Windows folds them.
    static String foldedName(String name) {
        StringBuilder out = new StringBuilder(name.length());
        for (char c : name.toCharArray())
            out.append((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) ? (char) (c - 0x20) : c);
        return out.toString();
    }

    static final int LONGEST_VARIABLE = 32767;  // what SetEnvironmentVariable takes

    /** The [environment] table: each variable one word "NAME=value", in name order. */
    private static String encodeEnvironment(Setting s, Toml.Node node, List<Problem> problems) {
        String what = s.where();
        if (!expect(node, Toml.Table.class, what, "a table of NAME = \"value\" pairs", problems)) return null;
        Toml.Table table = (Toml.Table) node;
        boolean ok = true;
        List<String> words = new ArrayList<>();
        Map<String, String> seen = new TreeMap<>();
        for (Map.Entry<String, Toml.Node> e : table.values.entrySet()) {
            String name = e.getKey();
            Toml.Position at = table.keyAt.get(name);
            String prefix = what + ": variable \"" + name + "\" ";
            String reason = Text.latin1Problem(name);
            String first = seen.putIfAbsent(foldedName(name), name);
            String refusal = reason != null ? "cannot be stored: " + reason
                    : name.isEmpty() ? "has an empty name"
                    : name.indexOf('=') >= 0 ? "has \"=\" in its name; Windows ends a variable's name there"
                    : first != null ? "is given twice: Windows does not tell it from \"" + first + "\"" : null;
            if (refusal != null) {
                problems.add(new Problem(at, prefix + refusal));
                ok = false;
                continue;
            }
            String value = encodeText(e.getValue(), what + "." + name, 0, problems);
            if (value == null) {
                ok = false;
                continue;
            }
            String[] why = new String[1];
            if (value.length() > LONGEST_VARIABLE) {
                why[0] = "takes " + value.length() + " bytes; Windows holds at most " + LONGEST_VARIABLE;
            } else if (Words.join(List.of(name + "=" + value), why) != null) {
                words.add(name + "=" + value);
                continue;
            }
            problem(problems, e.getValue(), prefix + why[0]);
            ok = false;
        }
        if (!ok) return null;
        String[] reason = new String[1];
        String out = Words.join(words, reason);
        if (out == null) {
            problem(problems, node, what + ": " + reason[0]);
            return null;
        }
        return checkLength(node, what, out.length(), s.limit, problems) ? out : null;
    }

    static final String[][] CLASS_PATH_KINDS = {{"path", "A"}, {"scan", "S"}, {"env", "E"}};
    static final String[][] SEARCH_KINDS = {{"bundled", "B"}, {"location", "A"}, {"env", "E"}};
    static final String[][] SEARCH_WORDS = {{"registry", "Y"}, {"installed", "I"}, {"path", "S"}};

    private static String encodeEntries(Setting s, Toml.Node node, List<Problem> problems) {
        String what = s.where();
        if (!expect(node, Toml.Array.class, what, "an array", problems)) return null;
        boolean ok = true;
        boolean classPath = s.type == Type.CLASS_PATH;
        StringBuilder out = new StringBuilder();
        List<Toml.Node> items = ((Toml.Array) node).items;
        for (int i = 0; i < items.size(); i++) {
            Toml.Node entry = items.get(i);
            String item = what + "[" + i + "]";
            if (!classPath && entry instanceof Toml.Text) {
                String word = ((Toml.Text) entry).value;
                String letter = null;
                for (String[] k : SEARCH_WORDS)
                    if (word.equals(k[0])) letter = k[1];
                if (letter == null) {
                    problem(problems, entry, item + ": unknown entry \"" + word + "\"; use \"registry\", \"installed\", \"path\" or a table");
                    ok = false;
                    continue;
                }
                out.append(letter).append(';');
                continue;
            }
            String shape = classPath ? "a table such as { scan = '..\\lib' }"
                    : "a table such as { bundled = '..\\jre' }, or \"registry\", \"installed\" or \"path\"";
            if (!(entry instanceof Toml.Table)) {
                problem(problems, entry, item + " must be " + shape + ", not " + Toml.typeName(entry));
                ok = false;
                continue;
            }
            Toml.Table t = (Toml.Table) entry;
            String[][] kinds = classPath ? CLASS_PATH_KINDS : SEARCH_KINDS;
            String letter = null;
            String text = "";
            boolean required = true;
            boolean entryOk = true;
            for (Map.Entry<String, Toml.Node> e : t.values.entrySet()) {
                String k = e.getKey();
                if (classPath && k.equals("required")) {
                    if (expect(e.getValue(), Toml.Boolean.class, item + ".required", "true or false", problems))
                        required = ((Toml.Boolean) e.getValue()).value;
                    else
                        entryOk = false;
                    continue;
                }
                String found = null;
                for (String[] kind : kinds)
                    if (k.equals(kind[0])) found = kind[1];
                if (found == null) {
                    problems.add(new Problem(t.keyAt.get(k), item + ": unknown key \"" + k + "\""));
                    entryOk = false;
                    continue;
                }
                if (letter != null) {
                    problem(problems, entry, item + " names more than one kind of entry");
                    entryOk = false;
                    continue;
                }
                letter = found;
                String value = encodeListItem(e.getValue(), item + "." + k, ';', problems);
                if (value == null) entryOk = false;
                else text = value;
            }
            if (entryOk && letter == null) {
                problem(problems, entry, item + " names no entry kind (" + (classPath ? "path, scan or env" : "bundled, location or env") + ")");
                entryOk = false;
            }
            if (!entryOk) {
                ok = false;
                continue;
            }
            out.append(letter);
            if (classPath) out.append(required ? '1' : '0');
            out.append(text).append(';');
        }
        ok = checkLength(node, what, out.length(), s.limit, problems) && ok;
        return ok ? out.toString() : null;
    }

    private static String encodeNonNegative(Toml.Node node, String what, List<Problem> problems) {
        if (!expect(node, Toml.Integer.class, what, "an integer", problems)) return null;
        long value = ((Toml.Integer) node).value;
        if (value < 0 || value > MAX_NON_NEGATIVE) {
            problem(problems, node, what + " must lie between 0 and " + MAX_NON_NEGATIVE);
            return null;
        }
        return Long.toString(value);
    }

    private static String encodeSize(Toml.Node node, String what, int limit, List<Problem> problems) {
        if (node instanceof Toml.Integer) {
            long value = ((Toml.Integer) node).value;
            if (value < 0) {
                problem(problems, node, what + " must not be negative");
                return null;
            }
            return Long.toString(value);
        }
        if (!expect(node, Toml.Text.class, what, "a size such as \"10M\" or an integer", problems)) return null;
        String text = ((Toml.Text) node).value;
        boolean[] tooLarge = new boolean[1];
        Long bytes = Text.parseSize(text, tooLarge);
        if (bytes == null) {
            problem(problems, node, what + " \"" + text + "\" " + (tooLarge[0] ? "is too large: at most " + Long.MAX_VALUE + " bytes"
                    : "is no size: use a number of bytes, or of K, M or G (1024, 1048576 or 1073741824 bytes), such as \"10M\""));
            return null;
        }
        String out = Long.toString(bytes);
        return checkLength(node, what, out.length(), limit, problems) ? out : null;
    }

    static boolean isRecoveryAction(String action) {
        if (action.equals("none")) return true;
        if (!action.startsWith("restart ")) return false;
        String number = action.substring("restart ".length());
        if (!number.matches("[0-9]+")) return false;
        try {
            long seconds = Long.parseLong(number);
            return Long.toString(seconds).equals(number) && seconds <= MAX_SECONDS;
        } catch (NumberFormatException e) {
            return false;
        }
    }

    private static String encodeRecovery(Setting s, Toml.Node node, List<Problem> problems) {
        String what = s.where();
        if (!expect(node, Toml.Array.class, what, "an array of actions", problems)) return null;
        List<Toml.Node> items = ((Toml.Array) node).items;
        if (items.isEmpty()) {
            problem(problems, node, what + " names no action; leave the setting out instead");
            return null;
        }
        boolean ok = true;
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < items.size(); i++) {
            String item = what + "[" + i + "]";
            String action = encodeText(items.get(i), item, 0, problems);
            if (action == null) {
                ok = false;
                continue;
            }
            if (!isRecoveryAction(action)) {
                problem(problems, items.get(i), item + " \"" + action + "\" is no action: use \"restart N\" (N seconds, at most "
                        + MAX_SECONDS + ") or \"none\"");
                ok = false;
                continue;
            }
            out.append(i > 0 ? ";" : "").append(action);
        }
        ok = checkLength(node, what, out.length(), s.limit, problems) && ok;
        return ok ? out.toString() : null;
    }

    /** Adds the records of one setting; problems carry the position of the offending node. */
    static void encode(Setting s, Toml.Node node, Records records, List<Problem> problems) {
        String what = s.where();
        String out;
        switch (s.type) {
            case TEXT:
                out = encodeText(node, what, s.limit, problems);
                if (out != null) records.strings.put(s.key, out);
                return;
            case HEALTH_CHECK: {
                out = encodeText(node, what, s.limit, problems);
                if (out == null) return;
                String reason = HealthTarget.problem(out, s.name.equals("http"));
                if (reason != null) problem(problems, node, what + " \"" + out + "\" " + reason);
                else records.strings.put(s.key, out);
                return;
            }
            case POSITIVE: {
                if (!expect(node, Toml.Integer.class, what, "an integer", problems)) return;
                long value = ((Toml.Integer) node).value;
                if (value < 1 || value > MAX_SECONDS) {
                    problem(problems, node, what + " must lie between 1 and " + MAX_SECONDS);
                    return;
                }
                records.strings.put(s.key, Long.toString(value));
                return;
            }
            case FLAG:
                if (expect(node, Toml.Boolean.class, what, "true or false", problems))
                    records.strings.put(s.key, ((Toml.Boolean) node).value ? "1" : "0");
                return;
            case INTEGER: {
                if (!expect(node, Toml.Integer.class, what, "an integer", problems)) return;
                long value = ((Toml.Integer) node).value;
                if (value < Integer.MIN_VALUE || value > Integer.MAX_VALUE) {
                    problem(problems, node, what + " must lie between -2147483648 and 2147483647");
                    return;
                }
                records.strings.put(s.key, Long.toString(value));
                return;
            }
            case VERSION:
                out = encodeText(node, what, s.limit, problems);
                if (out == null) return;
                if (!Text.isValidVersion(out)) {
                    problem(problems, node, what + " \"" + out + "\" is no version: use numbers of at most 9 digits separated by "
                            + "\".\", \"_\", \"-\" or \"+\", such as 17 or 1.8.0_60");
                    return;
                }
                records.strings.put(s.key, out);
                return;
            case CHOICE: {
                if (!expect(node, Toml.Text.class, what, "a text", problems)) return;
                String word = ((Toml.Text) node).value;
                StringBuilder allowed = new StringBuilder();
                for (String[] c : s.choices) {
                    if (word.equals(c[0])) {
                        records.strings.put(s.key, c[1]);
                        return;
                    }
                    allowed.append(allowed.length() == 0 ? "" : ", ").append('"').append(c[0]).append('"');
                }
                problem(problems, node, what + " \"" + word + "\" is not one of " + allowed);
                return;
            }
            case LIST: {
                if (!expect(node, Toml.Array.class, what, "an array of texts", problems)) return;
                boolean ok = true;
                StringBuilder joined = new StringBuilder();
                List<Toml.Node> items = ((Toml.Array) node).items;
                for (int i = 0; i < items.size(); i++) {
                    String item = encodeListItem(items.get(i), what + "[" + i + "]", s.separator, problems);
                    if (item == null) {
                        ok = false;
                        continue;
                    }
                    joined.append(i > 0 ? String.valueOf(s.separator) : "").append(item);
                }
                ok = checkLength(node, what, joined.length(), s.limit, problems) && ok;
                if (ok) records.strings.put(s.key, joined.toString());
                return;
            }
            case WORDS:
                out = encodeWords(node, what, s.limit, problems);
                if (out != null) records.strings.put(s.key, out);
                return;
            case ENVIRONMENT:
                out = encodeEnvironment(s, node, problems);
                if (out != null) records.strings.put(s.key, out);
                return;
            case CLASS_PATH:
            case SEARCH:
                out = encodeEntries(s, node, problems);
                if (out != null) records.strings.put(s.key, out);
                return;
            case REDIRECT:
                out = encodeText(node, what, s.limit, problems);
                if (out == null) return;
                if (out.isEmpty()) {
                    problem(problems, node, what + " must not be empty; leave the setting out instead");
                    return;
                }
                records.strings.put(s.key - 1, "1");
                records.strings.put(s.key, out);
                return;
            case SPLASH_ENABLED: {
                if (!expect(node, Toml.Boolean.class, what, "true or false", problems)) return;
                String flag = ((Toml.Boolean) node).value ? "1" : "0";
                records.strings.put(SettingsTable.key("SplashEnabled"), flag);
                records.strings.put(SettingsTable.key("SplashTextEnabled"), flag);
                return;
            }
            case VERSION_OPTIONS:
                encodeVersionOptions(s, node, what, records, problems);
                return;
            case ACCOUNT: {
                out = encodeText(node, what, s.limit, problems);
                if (out == null) return;
                String word = ((Toml.Text) node).value;
                ServiceAccount.Kind kind = ServiceAccount.kind(out);
                if (kind == ServiceAccount.Kind.UNKNOWN)
                    problem(problems, node, what + " \"" + word + "\" is no account the launcher can register: use " + ServiceAccount.CHOICES);
                else
                    records.strings.put(s.key, out);
                return;
            }
            case SECONDS: {
                if (!expect(node, Toml.Integer.class, what, "a whole number of seconds", problems)) return;
                long value = ((Toml.Integer) node).value;
                if (value < 1 || value > MAX_SECONDS) {
                    problem(problems, node, what + " must lie between 1 and " + MAX_SECONDS + " seconds");
                    return;
                }
                records.strings.put(s.key, Long.toString(value));
                return;
            }
            case FOLDERS: {
                if (!expect(node, Toml.Array.class, what, "an array of folders", problems)) return;
                boolean ok = true;
                StringBuilder joined = new StringBuilder();
                List<Toml.Node> items = ((Toml.Array) node).items;
                for (int i = 0; i < items.size(); i++) {
                    String itemWhat = what + "[" + i + "]";
                    String item = encodeListItem(items.get(i), itemWhat, ';', problems);
                    if (item == null) {
                        ok = false;
                        continue;
                    }
                    String shown = ((Toml.Text) items.get(i)).value;
                    item = item.replace('/', '\\');
                    String why = Text.pathBelowProblem(item, "working directory");
                    if (why != null) {
                        problem(problems, items.get(i), itemWhat + ": folder \"" + shown + "\" " + why);
                        ok = false;
                        continue;
                    }
                    joined.append(joined.length() == 0 ? "" : ";").append(item);
                }
                ok = checkLength(node, what, joined.length(), s.limit, problems) && ok;
                if (ok) records.strings.put(s.key, joined.toString());
                return;
            }
            case NON_NEGATIVE:
                out = encodeNonNegative(node, what, problems);
                if (out != null) records.strings.put(s.key, out);
                return;
            case SIZE:
                out = encodeSize(node, what, s.limit, problems);
                if (out != null) records.strings.put(s.key, out);
                return;
            case RECOVERY:
                out = encodeRecovery(s, node, problems);
                if (out != null) records.strings.put(s.key, out);
                return;
            case MESSAGE: {
                if (!expect(node, Toml.Text.class, what, "a text", problems)) return;
                String text = ((Toml.Text) node).value;
                if (text.indexOf('\0') >= 0) {
                    problem(problems, node, what + ": a zero character would end the text early");
                    return;
                }
                if (text.length() > s.limit) {
                    problem(problems, node, what + " has " + text.length() + " UTF-16 units; the launcher shows at most " + s.limit);
                    return;
                }
                records.messages.put(s.key, text);
                return;
            }
        }
    }

    private static void encodeVersionOptions(Setting s, Toml.Node node, String what, Records records, List<Problem> problems) {
        if (!expect(node, Toml.Array.class, what, "an array of tables", problems)) return;
        List<Toml.Node> items = ((Toml.Array) node).items;
        int prefixKey = SettingsTable.key("VersionOptionPrefix");
        boolean ok = true;
        Map<Integer, String> found = new TreeMap<>();
        for (int i = 0; i < items.size(); i++) {
            String item = what + "[" + i + "]";
            if (!expect(items.get(i), Toml.Table.class, item, "a table { prefix = \"17\", options = [...] }", problems)) {
                ok = false;
                continue;
            }
            Toml.Table entry = (Toml.Table) items.get(i);
            int key = prefixKey + 2 * i;
            for (Map.Entry<String, Toml.Node> e : entry.values.entrySet()) {
                String k = e.getKey();
                String text;
                if (k.equals("prefix") && (text = encodeText(e.getValue(), item + ".prefix", 0, problems)) != null)
                    found.put(key, text);
                else if (k.equals("options") && (text = encodeWords(e.getValue(), item + ".options", s.limit, problems)) != null)
                    found.put(key + 1, text);
                else if (!k.equals("prefix") && !k.equals("options"))
                    problems.add(new Problem(entry.keyAt.get(k), item + ": unknown key \"" + k + "\" (prefix, options)"));
                else
                    ok = false;
            }
            for (String needed : new String[] {"prefix", "options"}) {
                if (!entry.values.containsKey(needed)) {
                    problem(problems, entry, item + " needs " + needed);
                    ok = false;
                }
            }
        }
        if (!ok) return;
        records.strings.put(s.key, Integer.toString(items.size()));
        records.strings.putAll(found);
    }
}
