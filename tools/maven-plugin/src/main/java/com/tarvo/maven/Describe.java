package com.tarvo.maven;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;
import java.util.TreeSet;
import java.util.function.Function;

/**
 * A packed launcher's block written back as a descriptor, as tarvo-pack inspect writes it:
 * a setting by name only when writing it gives back exactly the records the block holds,
 * every other record by number.
 */
final class Describe {
    private Describe() {}

    private static Toml.Text text(String value) { return new Toml.Text(value); }

    /** "123" only in the form the tool writes it: no sign "+", no leading zeros, no "-0". */
    private static Integer parseInt32(String text) {
        if (text == null || !text.matches("-?[0-9]+")) return null;
        try {
            int value = Integer.parseInt(text);
            return Integer.toString(value).equals(text) ? value : null;
        } catch (NumberFormatException e) {
            return null;
        }
    }

    private static Toml.Array words(String text) {
        Toml.Array array = new Toml.Array(false);
        for (String word : Words.split(text)) array.items.add(text(word));
        return array;
    }

    /** Only the form the tool writes: a name before the first "=", given once. */
    private static Toml.Table environment(String text) {
        Toml.Table table = new Toml.Table();
        for (String word : Words.split(text)) {
            int equals = word.indexOf('=');
            if (equals <= 0 || table.values.put(word.substring(0, equals), text(word.substring(equals + 1))) != null)
                return null;
        }
        return table;
    }

    private static Toml.Array list(String text, char separator) {
        Toml.Array array = new Toml.Array(false);
        if (!text.isEmpty())
            for (String part : Text.split(text, separator)) array.items.add(text(part));
        return array;
    }

    private static Toml.Table entry(String key, Toml.Node value) {
        Toml.Table table = new Toml.Table();
        table.values.put(key, value);
        return table;
    }

    private static Toml.Array entries(Settings.Setting s, String text) {
        Toml.Array array = new Toml.Array(false);
        List<String> parts = Text.split(text, ';');
        // Every entry ends with ";", so the last part is the empty text after the last one.
        if (parts.get(parts.size() - 1).isEmpty()) parts.remove(parts.size() - 1);
        for (String part : parts) {
            if (part.isEmpty()) return null;
            String letter = part.substring(0, 1);
            if (s.type == Settings.Type.SEARCH) {
                String[] kind = null;
                for (String[] k : Settings.SEARCH_KINDS)
                    if (letter.equals(k[1])) kind = k;
                if (kind != null) {
                    array.items.add(entry(kind[0], text(part.substring(1))));
                    continue;
                }
                for (String[] k : Settings.SEARCH_WORDS)
                    if (letter.equals(k[1])) array.items.add(text(k[0]));
                continue;
            }
            if (part.length() < 2) return null;
            for (String[] k : Settings.CLASS_PATH_KINDS) {
                if (!letter.equals(k[1])) continue;
                Toml.Table entry = entry(k[0], text(part.substring(2)));
                if (part.charAt(1) != '1') entry.values.put("required", new Toml.Boolean(false));
                array.items.add(entry);
            }
        }
        return array;
    }

    private static boolean hasLoneSurrogate(String text) { return !replaceLoneSurrogates(text).equals(text); }

    /** The text with every unpaired surrogate as U+FFFD, as a UTF-8 writer gives it. */
    static String replaceLoneSurrogates(String text) {
        StringBuilder out = new StringBuilder(text.length());
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (Character.isHighSurrogate(c) && i + 1 < text.length() && Character.isLowSurrogate(text.charAt(i + 1))) {
                out.append(c).append(text.charAt(++i));
            } else {
                out.append(Character.isSurrogate(c) ? '\uFFFD' : c);
            }
        }
        return out.toString();
    }

    /** The setting's value for the records, or null when they are not in the form it writes. */
    static Toml.Node decode(Settings.Setting s, Settings.Records r) {
        if (s.type == Settings.Type.MESSAGE) {
            String message = r.messages.get(s.key);
            return message == null || hasLoneSurrogate(message) ? null : text(message);
        }
        String value = r.strings.get(s.key);
        Integer n;
        switch (s.type) {
            case TEXT:
            case VERSION:
            case HEALTH_CHECK:
                return value == null ? null : text(value);
            case POSITIVE:
            case SECONDS:
                n = parseInt32(value);
                return n == null || n < 1 || n > Settings.MAX_SECONDS ? null : new Toml.Integer(n);
            case FLAG:
                return "0".equals(value) || "1".equals(value) ? new Toml.Boolean(value.equals("1")) : null;
            case INTEGER:
            case NON_NEGATIVE:
                n = parseInt32(value);
                return n == null ? null : new Toml.Integer(n);
            case RECOVERY: {
                if (value == null) return null;
                Toml.Array actions = new Toml.Array(false);
                for (String action : Text.split(value, ';')) actions.items.add(text(action));
                return actions;
            }
            case CHOICE:
                if (value == null) return null;
                for (String[] c : s.choices)
                    if (value.equals(c[1])) return text(c[0]);
                return null;
            case LIST:
                return value == null ? null : list(value, s.separator);
            case FOLDERS:
                return value == null ? null : list(value, ';');
            case SIZE: {
                if (value == null) return null;
                Long bytes = Text.parseSize(value, new boolean[1]);
                // Only the form the tool writes: decimal bytes without leading zeros.
                return bytes == null || !Long.toString(bytes).equals(value) ? null : text(Text.sizeText(bytes));
            }
            case WORDS:
                return value == null ? null : words(value);
            case ENVIRONMENT:
                return value == null ? null : environment(value);
            case CLASS_PATH:
            case SEARCH:
                return value == null ? null : entries(s, value);
            case REDIRECT:
                return value == null || !"1".equals(r.strings.get(s.key - 1)) ? null : text(value);
            case SPLASH_ENABLED: {
                String first = r.strings.get(SettingsTable.key("SplashEnabled"));
                String other = r.strings.get(SettingsTable.key("SplashTextEnabled"));
                if (first == null || !first.equals(other) || !(first.equals("0") || first.equals("1"))) return null;
                return new Toml.Boolean(first.equals("1"));
            }
            case VERSION_OPTIONS: {
                n = parseInt32(value);
                if (n == null || n < 0) return null;
                int prefixKey = SettingsTable.key("VersionOptionPrefix");
                Toml.Array array = new Toml.Array(false);
                for (int i = 0; i < n; i++) {
                    String prefix = r.strings.get(prefixKey + 2 * i);
                    String options = r.strings.get(prefixKey + 2 * i + 1);
                    if (prefix == null || options == null) return null;
                    Toml.Table entry = entry("prefix", text(prefix));
                    entry.values.put("options", words(options));
                    array.items.add(entry);
                }
                return array;
            }
            case ACCOUNT: {
                if (value == null) return null;
                ServiceAccount.Kind kind = ServiceAccount.kind(value);
                return kind == ServiceAccount.Kind.UNKNOWN ? null : text(value);
            }
            default:
                return null;
        }
    }

    /** Whether the setting would own this string key of the records. */
    static boolean ownsKey(Settings.Setting s, int key, Settings.Records r) {
        switch (s.type) {
            case MESSAGE:
                return false;
            case REDIRECT:
                return key == s.key || key == s.key - 1;
            case SPLASH_ENABLED:
                return key == SettingsTable.key("SplashEnabled") || key == SettingsTable.key("SplashTextEnabled");
            case VERSION_OPTIONS: {
                if (key == s.key) return true;
                Integer n = parseInt32(r.strings.get(s.key));
                int prefixKey = SettingsTable.key("VersionOptionPrefix");
                return n != null && n > 0 && key >= prefixKey && key < prefixKey + 2 * n;
            }
            default:
                return key == s.key;
        }
    }

    // ---- writing TOML ----

    private static int utf8Length(String text) { return text.getBytes(StandardCharsets.UTF_8).length; }

    private static String inlineTable(Toml.Table table) {
        // The entry's kind first, then its modifiers, so entries read alike.
        StringBuilder first = new StringBuilder(), rest = new StringBuilder();
        for (Map.Entry<String, Toml.Node> e : table.values.entrySet()) {
            String item = e.getKey() + " = " + valueText(e.getValue(), "");
            if (e.getKey().equals("required")) rest.append(", ").append(item);
            else first.append(first.length() == 0 ? "" : ", ").append(item);
        }
        return "{ " + first + rest + " }";
    }

    static String valueText(Toml.Node node, String indent) {
        if (node instanceof Toml.Text) return Text.quote(((Toml.Text) node).value);
        if (node instanceof Toml.Boolean) return ((Toml.Boolean) node).value ? "true" : "false";
        if (node instanceof Toml.Integer) return Long.toString(((Toml.Integer) node).value);
        if (node instanceof Toml.Table) return inlineTable((Toml.Table) node);
        List<Toml.Node> array = ((Toml.Array) node).items;
        if (array.isEmpty()) return "[]";
        List<String> items = new ArrayList<>();
        int width = 0;
        boolean tables = false;
        for (Toml.Node item : array) {
            items.add(valueText(item, indent + "  "));
            width += utf8Length(items.get(items.size() - 1)) + 2;
            tables = tables || item instanceof Toml.Table;
        }
        StringBuilder out = new StringBuilder("[");
        if (!tables && width < 80) return out.append(String.join(", ", items)).append(']').toString();
        for (String item : items) out.append('\n').append(indent).append("  ").append(item).append(',');
        return out.append('\n').append(indent).append(']').toString();
    }

    // A key as TOML writes it: bare when it can be, quoted otherwise.
    private static String tableKey(String key) {
        boolean bare = !key.isEmpty();
        for (char c : key.toCharArray())
            bare = bare && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
        return bare ? key : Text.quote(key);
    }

    private static String messageLines(Map<Integer, String> messages) {
        StringBuilder out = new StringBuilder();
        messages.forEach((key, text) -> {
            Settings.Setting s = Settings.findMessageByKey(key);
            out.append(s != null ? s.name : Integer.toString(key)).append(" = ").append(Text.quote(replaceLoneSurrogates(text))).append('\n');
        });
        return out.toString();
    }

    private static String settingLine(Settings.Setting s, Toml.Node value) {
        return s.name + " = " + valueText(value, "") + (s.help.isEmpty() ? "" : "  # " + s.help) + "\n";
    }

    /** What inspect prints for a packed launcher: the comment naming the launcher it was made from, then the block. */
    static String inspect(byte[] image, Block block, Function<Block.IncludedFile, String> sourceFor) {
        return PeVersion.describe(image) + describe(block, sourceFor);
    }

    /** The descriptor text for `block`; `sourceFor` gives each included file's `source`. */
    static String describe(Block block, Function<Block.IncludedFile, String> sourceFor) {
        Settings.Records records = new Settings.Records();
        block.strings.forEach(e -> records.strings.put(e.getKey(), e.getValue()));
        block.messages.forEach(m -> records.messages.put(m.key, m.text));

        Map<String, StringBuilder[]> tables = new LinkedHashMap<>();  // lines, then [[table.name]] entries
        Set<Integer> usedStrings = new TreeSet<>(), usedMessages = new TreeSet<>();
        int search = SettingsTable.key("JvmSearchSequence");
        for (Settings.Setting s : Settings.table()) {
            if (s.table.equals("messages")) continue;
            if (s.key == search) {
                // No sequence is what `search = []` builds; an empty one only [keys] gives back.
                String sequence = records.strings.get(search);
                if (sequence != null && sequence.isEmpty()) continue;
                if (sequence == null) {
                    tables.computeIfAbsent(s.table, t -> new StringBuilder[] {new StringBuilder(), new StringBuilder()})[0]
                            .append(settingLine(s, new Toml.Array(false)));
                    continue;
                }
            }
            Toml.Node value = decode(s, records);
            if (value == null) continue;
            Settings.Records again = new Settings.Records();
            List<Settings.Problem> problems = new ArrayList<>();
            Settings.encode(s, withPositions(value), again, problems);
            boolean exact = problems.isEmpty();
            for (Map.Entry<Integer, String> e : again.strings.entrySet())
                exact = exact && e.getValue().equals(records.strings.get(e.getKey()));
            for (Map.Entry<Integer, String> e : again.messages.entrySet())
                exact = exact && e.getValue().equals(records.messages.get(e.getKey()));
            for (Integer key : records.strings.keySet())
                if (ownsKey(s, key, records)) exact = exact && again.strings.containsKey(key);
            if (!exact) continue;
            usedStrings.addAll(again.strings.keySet());
            usedMessages.addAll(again.messages.keySet());
            if (s.type == Settings.Type.ENVIRONMENT) {
                // A table of its own: its pairs are its lines.
                StringBuilder lines = new StringBuilder("# ").append(s.help).append('\n');
                ((Toml.Table) value).values.forEach((name, text) ->
                        lines.append(tableKey(name)).append(" = ").append(valueText(text, "")).append('\n'));
                tables.put(s.name, new StringBuilder[] {lines, new StringBuilder()});
                continue;
            }
            StringBuilder[] table = tables.computeIfAbsent(s.table, t -> new StringBuilder[] {new StringBuilder(), new StringBuilder()});
            if (s.type == Settings.Type.VERSION_OPTIONS) {
                for (Toml.Node entry : ((Toml.Array) value).items) {
                    table[1].append("\n[[").append(s.table).append('.').append(s.name).append("]]\n");
                    for (String key : new String[] {"prefix", "options"})
                        table[1].append(key).append(" = ").append(valueText(((Toml.Table) entry).get(key), "")).append('\n');
                }
                continue;
            }
            table[0].append(settingLine(s, value));
        }
        if (!usedStrings.contains(SettingsTable.key("Flavor"))) {
            // No flavor recorded means the launcher's default, the installer flavor.
            tables.computeIfAbsent("launcher", t -> new StringBuilder[] {new StringBuilder(), new StringBuilder()})[0]
                    .append("flavor = \"installer\"\n");
        }

        StringBuilder out = new StringBuilder("# Descriptor of a Tarvo launcher, written by tarvo-pack inspect.\n");
        tables.forEach((name, text) -> out.append("\n[").append(name).append("]\n").append(text[0]).append(text[1]));

        Map<Integer, String> messages = new TreeMap<>();
        records.messages.forEach((key, text) -> {
            if (!usedMessages.contains(key)) messages.put(key, text);
        });
        if (!messages.isEmpty()) out.append("\n[messages]\n").append(messageLines(messages));
        // Later records win, as in the launcher; sections of one code are merged.
        Map<String, Map<Integer, String>> translations = new TreeMap<>();
        for (Block.Language section : block.languages)
            for (Block.Message m : section.messages) translations.computeIfAbsent(section.code, c -> new TreeMap<>()).put(m.key, m.text);
        translations.forEach((code, translated) -> out.append("\n[translations.").append(tableKey(code)).append("]\n")
                .append(messageLines(translated)));

        Map<Integer, String> raw = new TreeMap<>();
        int count = SettingsTable.key("IncludedFileCount"), names = SettingsTable.key("IncludedFileNames");
        records.strings.forEach((key, value) -> {
            if (!usedStrings.contains(key) && key != count && key != names) raw.put(key, value);
        });
        if (!raw.isEmpty()) {
            out.append("\n# Keys without a name here (written by other tools), kept as they are.\n[keys]\n");
            raw.forEach((key, value) -> out.append(key).append(" = ").append(Text.quote(value)).append('\n'));
        }
        for (Block.IncludedFile file : block.files)
            out.append("\n[[files]]\nname = ").append(Text.quote(file.name)).append("\nsource = ").append(Text.quote(sourceFor.apply(file)))
                    .append('\n');
        return out.toString();
    }

    // Encoding reports problems at a node's position; decoded values have none of their own.
    private static Toml.Node withPositions(Toml.Node node) {
        node.at = new Toml.Position(0, 0);
        if (node instanceof Toml.Array) ((Toml.Array) node).items.forEach(Describe::withPositions);
        if (node instanceof Toml.Table) {
            Toml.Table table = (Toml.Table) node;
            table.values.forEach((key, value) -> {
                withPositions(value);
                table.keyAt.put(key, value.at);
            });
        }
        return node;
    }
}
