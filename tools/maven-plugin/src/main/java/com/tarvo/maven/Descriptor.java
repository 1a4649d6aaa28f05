package com.tarvo.maven;

import java.util.AbstractMap;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;

/**
 * The descriptor: the TOML file tarvo-pack build reads. Reading it validates like a
 * compiler (line, column and a one-line reason per problem, all of them, by position) and
 * yields the block in the order tarvo-pack writes it, so both give the same bytes.
 */
final class Descriptor {
    private Descriptor() {}

    /** Reads an included file named by a `source`; returns null with reason[0] set when it cannot. */
    interface FileSource {
        byte[] read(String source, String[] reason);
    }

    /** The problems of a descriptor that cannot be built, ordered by position. */
    static final class Invalid extends Exception {
        final List<Settings.Problem> problems;

        Invalid(List<Settings.Problem> problems) {
            super(problems.isEmpty() ? "" : problems.get(0).reason);
            this.problems = problems;
        }

        /** "FILE:LINE:COLUMN: reason" lines as tarvo-pack prints them, or "FILE: <element>: reason". */
        String lines(String file) {
            StringBuilder out = new StringBuilder();
            for (Settings.Problem p : problems) {
                out.append(file).append(':');
                if (p.at.element != null) out.append(' ').append(p.at.element);
                else out.append(p.at.line).append(':').append(p.at.column);
                out.append(": ").append(p.reason).append('\n');
            }
            return out.toString();
        }
    }

    static Block read(byte[] text, FileSource files) throws Invalid {
        Toml.Table root;
        try {
            root = Toml.parse(text);
        } catch (Toml.SyntaxError e) {
            throw new Invalid(List.of(new Settings.Problem(e.at, e.getMessage())));
        }
        return read(root, files);
    }

    static Block read(Toml.Table root, FileSource files) throws Invalid {
        Reader reader = new Reader(files);
        reader.read(root);
        if (!reader.problems.isEmpty()) {
            List<Settings.Problem> sorted = new ArrayList<>(reader.problems);
            sorted.sort(Comparator.<Settings.Problem>comparingInt(p -> p.at.line).thenComparingInt(p -> p.at.column));
            throw new Invalid(sorted);
        }
        Settings.Records records = reader.records;
        // The wrapper flavor is what runs tarvo-runtime.jar; the launcher's own default is the
        // installer flavor, which needs files a Java team does not have.
        records.strings.putIfAbsent(SettingsTable.key("Flavor"), "t");
        // Without java.search the launcher looks in the registry (the JavaSoft keys, then the
        // keys today's installers write), then at JAVA_HOME, which most users set. `search =
        // []` asks for no sequence at all.
        int search = SettingsTable.key("JvmSearchSequence");
        if (root.find("java.search") == null && !records.strings.containsKey(search))
            records.strings.put(search, "Y;I;EJAVA_HOME;");
        else if (reader.keyOwner.containsKey(search) && records.strings.get(search).isEmpty())
            records.strings.remove(search);
        // Every message the launcher can show that the descriptor does not give, in English.
        DefaultMessages.texts().forEach(records.messages::putIfAbsent);
        if (!reader.included.isEmpty()) {
            StringBuilder names = new StringBuilder();
            for (Block.IncludedFile f : reader.included) names.append(names.length() == 0 ? "" : ";").append(f.name);
            records.strings.put(SettingsTable.key("IncludedFileCount"), Integer.toString(reader.included.size()));
            records.strings.put(SettingsTable.key("IncludedFileNames"), names.toString());
        }
        Block block = new Block();
        records.strings.forEach(block::putString);
        records.messages.forEach((key, units) -> block.messages.add(new Block.Message(key, units)));
        reader.translations.forEach((code, translated) -> {
            Block.Language section = new Block.Language(code);
            translated.messages.forEach((key, units) -> section.messages.add(new Block.Message(key, units)));
            block.languages.add(section);
        });
        block.files.addAll(reader.included);
        return block;
    }

    private static Integer keyNumber(String text) {
        if (!text.matches("-?[0-9]+")) return null;
        try {
            return Integer.parseInt(text);
        } catch (NumberFormatException e) {
            return null;
        }
    }

    private static final class Reader {
        final FileSource files;
        final List<Settings.Problem> problems = new ArrayList<>();
        final Settings.Records records = new Settings.Records();
        final TreeMap<String, Settings.Records> translations = new TreeMap<>();
        final Map<Integer, String> keyOwner = new HashMap<>();
        // (section, message key) -> the setting that wrote it and where; section "" is [messages]
        final Map<String, Map.Entry<String, Toml.Position>> messageOwner = new HashMap<>();
        final List<Block.IncludedFile> included = new ArrayList<>();
        final List<Map.Entry<Integer, Toml.Position>> rawKeys = new ArrayList<>();

        Reader(FileSource files) { this.files = files; }

        void problemAt(Toml.Position at, String reason) { problems.add(new Settings.Problem(at, reason)); }

        void encode(Settings.Setting s, Toml.Node node) {
            Settings.Records own = new Settings.Records();
            Settings.encode(s, node, own, problems);
            own.strings.forEach((key, value) -> {
                keyOwner.put(key, s.where());
                records.strings.put(key, value);
            });
            own.messages.forEach((key, text) -> {
                claimMessage("", key, s.where(), node.at);
                records.messages.put(key, text);
            });
        }

        // A message given twice (by name and by number, or as service.description and
        // messages.20017) would silently lose one text.
        void claimMessage(String section, int key, String setting, Toml.Position at) {
            String id = section + "\0" + key;
            Map.Entry<String, Toml.Position> first = messageOwner.get(id);
            if (first == null) {
                messageOwner.put(id, new AbstractMap.SimpleImmutableEntry<>(setting, at));
                return;
            }
            Toml.Position firstAt = first.getValue();
            boolean laterHere = at.line != firstAt.line ? at.line > firstAt.line : at.column > firstAt.column;
            problemAt(laterHere ? at : firstAt, "message " + key + " is given twice: as " + (laterHere ? first.getKey() : setting)
                    + " and as " + (laterHere ? setting : first.getKey()));
        }

        void walkTable(Toml.Table table, String path) {
            for (Map.Entry<String, Toml.Node> e : table.values.entrySet()) {
                String name = e.getKey();
                Settings.Setting s = Settings.find(path, name);
                if (s != null) encode(s, e.getValue());
                else if (e.getValue() instanceof Toml.Table && Settings.hasSettingsUnder(path + "." + name))
                    walkTable((Toml.Table) e.getValue(), path + "." + name);
                else
                    problemAt(table.keyAt.get(name), "unknown setting \"" + path + "." + name + "\"");
            }
        }

        void readMessages(Toml.Table table, String path, Settings.Records into) {
            int longest = SettingsTable.row("MessageErrorTitle").size - 1;
            for (Map.Entry<String, Toml.Node> e : table.values.entrySet()) {
                String name = e.getKey();
                Toml.Position keyAt = table.keyAt.get(name);
                Settings.Setting s = Settings.findMessage(name);
                Integer number = keyNumber(name);
                if (s == null && number != null)
                    s = new Settings.Setting(null, "messages", name, Settings.Type.MESSAGE, number, longest, null, (char) 0, "");
                if (s == null) {
                    problemAt(keyAt, "unknown message \"" + path + "." + name + "\"; use a message name or a message key number");
                    continue;
                }
                claimMessage(path.equals("messages") ? "" : path, s.key, path + "." + name, keyAt);
                List<Settings.Problem> found = new ArrayList<>();
                Settings.encode(s, e.getValue(), into, found);
                for (Settings.Problem p : found) {
                    // The setting names itself "messages.NAME"; say where it really is.
                    problems.add(p.reason.startsWith("messages.") ? new Settings.Problem(p.at, path + p.reason.substring(8)) : p);
                }
            }
        }

        void readTranslations(Toml.Table table) {
            for (Map.Entry<String, Toml.Node> e : table.values.entrySet()) {
                String code = e.getKey();
                if (!LanguageCodes.isKnown(code)) {
                    problemAt(table.keyAt.get(code), "unknown language code \"" + code + "\"; use a code such as de, de_CH or pt_BR");
                    continue;
                }
                if (!(e.getValue() instanceof Toml.Table)) {
                    problemAt(e.getValue().at, "translations." + code + " must be a table of messages");
                    continue;
                }
                readMessages((Toml.Table) e.getValue(), "translations." + code,
                        translations.computeIfAbsent(code, c -> new Settings.Records()));
            }
        }

        // A name the launcher can extract: relative, inside the work directory, at most one
        // directory level (the launcher creates only the first), no ";" (the list separator).
        String checkFileName(Toml.Node node) {
            String name = Settings.encodeText(node, "files.name", 0, problems);
            if (name == null) return null;
            String reason;
            if (name.indexOf(';') >= 0) {
                reason = "contains \";\", the launcher's name separator";
            } else {
                name = name.replace('/', '\\');
                reason = Text.pathBelowProblem(name, "work directory");
                if (reason == null) reason = Text.includedFileNameProblem(name);
                if (reason == null && name.chars().filter(c -> c == '\\').count() > 1)
                    reason = "has more than one directory level; the launcher creates only one (such as lib\\app.jar)";
            }
            if (reason != null) {
                problemAt(node.at, "included file name \"" + name + "\" " + reason);
                return null;
            }
            return name;
        }

        void readFiles(Toml.Node node) {
            if (!(node instanceof Toml.Array) || ((Toml.Array) node).items.isEmpty()
                    || !((Toml.Array) node).items.stream().allMatch(item -> item instanceof Toml.Table)) {
                problemAt(node.at, "files must be an array of tables ([[files]] with name and source)");
                return;
            }
            Set<String> seen = new HashSet<>();
            for (Toml.Node item : ((Toml.Array) node).items) {
                Toml.Table t = (Toml.Table) item;
                for (String key : t.values.keySet())
                    if (!key.equals("name") && !key.equals("source"))
                        problemAt(t.keyAt.get(key), "unknown setting \"files." + key + "\" (name, source)");
                Toml.Node name = t.get("name");
                Toml.Node source = t.get("source");
                if (name == null || source == null) {
                    problemAt(t.at, "an included file needs " + (name != null ? "source" : "name"));
                    continue;
                }
                String fileName = checkFileName(name);
                boolean ok = fileName != null;
                if (ok && !seen.add(fileName.toLowerCase(Locale.ROOT))) {
                    problemAt(name.at, "included file name \"" + fileName + "\" is given twice");
                    ok = false;
                }
                if (!(source instanceof Toml.Text)) {
                    problemAt(source.at, "files.source must be a text, not " + Toml.typeName(source));
                    continue;
                }
                String[] reason = new String[1];
                byte[] content = files.read(((Toml.Text) source).value, reason);
                if (content == null) {
                    problemAt(source.at, "included file " + reason[0]);
                    continue;
                }
                if (ok) included.add(new Block.IncludedFile(fileName, content));
            }
        }

        void readRawKeys(Toml.Table table) {
            for (Map.Entry<String, Toml.Node> e : table.values.entrySet()) {
                Toml.Position keyAt = table.keyAt.get(e.getKey());
                Integer number = keyNumber(e.getKey());
                if (number == null) {
                    problemAt(keyAt, "keys." + e.getKey() + ": a key must be a decimal number");
                    continue;
                }
                String value = Settings.encodeText(e.getValue(), "keys." + e.getKey(), 0, problems);
                if (value == null) continue;
                rawKeys.add(new AbstractMap.SimpleImmutableEntry<>(number, keyAt));
                records.strings.putIfAbsent(number, value);
            }
        }

        void read(Toml.Table root) {
            for (Map.Entry<String, Toml.Node> e : root.values.entrySet()) {
                String name = e.getKey();
                Toml.Node node = e.getValue();
                boolean table = node instanceof Toml.Table;
                if (name.equals("messages") && table) readMessages((Toml.Table) node, "messages", records);
                else if (name.equals("translations") && table) readTranslations((Toml.Table) node);
                else if (name.equals("files")) readFiles(node);
                else if (name.equals("keys") && table) readRawKeys((Toml.Table) node);
                else if (name.equals("package") && table) continue;  // the installer package's settings; no key
                else if (Settings.find("", name) != null) encode(Settings.find("", name), node);
                else if (table && Settings.hasSettingsUnder(name)) walkTable((Toml.Table) node, name);
                else if (Settings.hasSettingsUnder(name) || List.of("messages", "translations", "keys", "package").contains(name))
                    problemAt(node.at, name + " must be a table, not " + Toml.typeName(node));
                else
                    problemAt(root.keyAt.get(name), "unknown setting \"" + name + "\"");
            }
            checkWhole(root);
        }

        void checkWhole(Toml.Table root) {
            int count = SettingsTable.key("IncludedFileCount"), names = SettingsTable.key("IncludedFileNames");
            for (Map.Entry<Integer, Toml.Position> raw : rawKeys) {
                String owner = keyOwner.get(raw.getKey());
                if (owner != null) problemAt(raw.getValue(), "keys." + raw.getKey() + " is also set by " + owner);
                if (raw.getKey() == count || raw.getKey() == names)
                    problemAt(raw.getValue(), "keys." + raw.getKey() + " is written from [[files]]; list the files there");
            }
            int mainClassKey = SettingsTable.key("MainClass");
            Toml.Node mainClass = root.find("application.main-class");
            if (mainClass == null) {
                Toml.Node application = root.get("application");
                problemAt(application != null ? application.at : root.at,
                        "application.main-class is missing: name the class whose main method starts the application");
            } else if (keyOwner.containsKey(mainClassKey) && "".equals(records.strings.get(mainClassKey))) {
                problemAt(mainClass.at, "application.main-class is empty");
            }
            // A kept count alone would look like rotation while the files grow without bound.
            Toml.Node keep = root.find("redirect.keep");
            if (keep != null && root.find("redirect.max-size") == null)
                problemAt(keep.at, "redirect.keep needs redirect.max-size: without a size the files are not rotated");
            // The service runs in the working directory; without one it runs in the system's
            // folder, and nothing there is the application's to hand out.
            int writableKey = SettingsTable.key("WritableFolders");
            Toml.Node writable = root.find("service.writable");
            if (writable != null && keyOwner.containsKey(writableKey) && !records.strings.get(writableKey).isEmpty()
                    && !records.strings.containsKey(SettingsTable.key("WorkingDirectory")))
                problemAt(writable.at, "service.writable names folders of the working directory: set launcher.working-directory too");
            int minKey = SettingsTable.key("MinVersion"), maxKey = SettingsTable.key("MaxVersion");
            Toml.Node max = root.find("java.max-version");
            if (root.find("java.min-version") != null && max != null && records.strings.containsKey(minKey)
                    && records.strings.containsKey(maxKey)) {
                List<Long> low = Text.versionComponents(records.strings.get(minKey));
                List<Long> high = Text.versionComponents(records.strings.get(maxKey));
                for (int i = 0; i < Math.min(low.size(), high.size()); i++) {
                    if (high.get(i) > low.get(i)) break;
                    if (high.get(i) < low.get(i)) {
                        problemAt(max.at, "java.max-version " + records.strings.get(maxKey) + " lies below java.min-version "
                                + records.strings.get(minKey) + ": no Java version would be accepted");
                        break;
                    }
                }
            }
            checkHealth(root);
            checkReady(root);
            checkLimits(root);
        }

        // The restart before the limit must come before it; its count needs it.
        void checkLimits(Toml.Table root) {
            Toml.Node restart = root.find("service.limits.memory-restart");
            String memory = records.strings.get(SettingsTable.key("LimitMemory"));
            String soft = records.strings.get(SettingsTable.key("LimitMemoryRestart"));
            if (restart != null && memory != null && soft != null && Long.parseLong(soft) >= Long.parseLong(memory))
                problemAt(restart.at, "service.limits.memory-restart must lie below service.limits.memory: "
                        + "the restart comes before the hard limit");
            Toml.Node checks = root.find("service.limits.memory-restart-checks");
            if (checks != null && restart == null)
                problemAt(checks.at, "service.limits.memory-restart-checks needs service.limits.memory-restart to count");
        }

        // Waiting for a health check needs one; a start timeout needs something to wait for.
        void checkReady(Toml.Table root) {
            Toml.Node ready = root.find("service.ready");
            String word = ready instanceof Toml.Text ? ((Toml.Text) ready).value : null;
            boolean hasCheck = root.find("service.health.tcp") != null || root.find("service.health.http") != null;
            if ("health".equals(word) && !hasCheck)
                problemAt(ready.at, "service.ready = \"health\" needs a check: set service.health.tcp or http");
            Toml.Node timeout = root.find("service.start-timeout");
            if (timeout != null && (ready == null || "started".equals(word)))
                problemAt(timeout.at,
                        "service.start-timeout needs something to wait for: set service.ready to \"health\" or \"signal\"");
        }

        // One check, and its timing only with a check to time.
        void checkHealth(Toml.Table root) {
            Toml.Node tcp = root.find("service.health.tcp");
            Toml.Node http = root.find("service.health.http");
            if (tcp != null && http != null)
                problemAt((tcp.at.line > http.at.line ? tcp : http).at, "service.health takes one check: tcp or http, not both");
            if (tcp != null || http != null) return;
            Toml.Node failures = root.find("service.health.failures");
            // The watchdog counts its missed periods with it too.
            if (failures != null && root.find("service.watchdog") == null)
                problemAt(failures.at, "service.health.failures needs something to count: set service.health.tcp or http, "
                        + "or service.watchdog");
            // The interval also spaces the measures of memory-restart.
            boolean measures = root.find("service.limits.memory-restart") != null;
            for (String name : new String[] {"interval", "timeout", "grace"}) {
                Toml.Node n = root.find("service.health." + name);
                if (n != null && !(measures && name.equals("interval")))
                    problemAt(n.at, "service.health." + name + " needs a check to time: set service.health.tcp or http");
            }
        }
    }
}
