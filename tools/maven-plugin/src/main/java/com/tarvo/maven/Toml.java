package com.tarvo.maven;

import java.nio.ByteBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;

/**
 * A strict TOML 1.0 reader that keeps where every key and value starts (line and column,
 * both from 1, columns counted in characters), so that a descriptor's problems can name
 * their place. Tables iterate their keys in sorted order, as the pack tool's reader does.
 */
final class Toml {
    private Toml() {}

    /**
     * Where a key or value starts. Settings given as XML elements have no line: they carry
     * the element's path instead and their document order as `line`.
     */
    static final class Position {
        final int line, column;
        final String element;

        Position(int line, int column) {
            this(line, column, null);
        }

        Position(int line, int column, String element) {
            this.line = line;
            this.column = column;
            this.element = element;
        }
    }

    /** A syntax error: the reason and where it stands. */
    static final class SyntaxError extends Exception {
        final Position at;

        SyntaxError(Position at, String reason) {
            super(reason);
            this.at = at;
        }
    }

    abstract static class Node {
        Position at;
    }

    static final class Text extends Node {
        final String value;

        Text(String value) { this.value = value; }
    }

    static final class Integer extends Node {
        final long value;

        Integer(long value) { this.value = value; }
    }

    static final class Boolean extends Node {
        final boolean value;

        Boolean(boolean value) { this.value = value; }
    }

    /** A number with a fraction or exponent; descriptors never take one. */
    static final class Floating extends Node {}

    /** A date, a time or both; descriptors never take one. */
    static final class DateTime extends Node {}

    static final class Array extends Node {
        final List<Node> items = new ArrayList<>();
        final boolean ofTables;  // made by [[header]]: later headers may add to it

        Array(boolean ofTables) { this.ofTables = ofTables; }
    }

    static final class Table extends Node {
        final TreeMap<String, Node> values = new TreeMap<>();
        final Map<String, Position> keyAt = new TreeMap<>();
        boolean defined;   // by a [header] or as the root
        boolean closed;    // an inline table: complete as written
        boolean dotted;    // made by a dotted key: no [header] may name it later

        Node get(String key) { return values.get(key); }

        /** The node at a dotted path of bare keys ("service.health.tcp"), or null. */
        Node find(String path) {
            Node node = this;
            for (String part : path.split("\\.")) {
                if (!(node instanceof Table)) return null;
                node = ((Table) node).values.get(part);
                if (node == null) return null;
            }
            return node;
        }
    }

    /** What a value is, as problems name it. */
    static String typeName(Node node) {
        if (node instanceof Text) return "a text";
        if (node instanceof Integer) return "an integer";
        if (node instanceof Floating) return "a number with a fraction";
        if (node instanceof Boolean) return "true or false";
        if (node instanceof Array) return "an array";
        if (node instanceof Table) return "a table";
        return "a date or time";
    }

    static Table parse(byte[] utf8) throws SyntaxError {
        String text;
        try {
            text = StandardCharsets.UTF_8.newDecoder()
                    .onMalformedInput(CodingErrorAction.REPORT)
                    .onUnmappableCharacter(CodingErrorAction.REPORT)
                    .decode(ByteBuffer.wrap(utf8))
                    .toString();
        } catch (CharacterCodingException e) {
            throw new SyntaxError(firstInvalidUtf8(utf8), "the file is not valid UTF-8");
        }
        return new Parser(text.codePoints().toArray()).document();
    }

    private static Position firstInvalidUtf8(byte[] bytes) {
        int line = 1, column = 1;
        for (int i = 0; i < bytes.length; ) {
            int lead = bytes[i] & 0xFF;
            int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
            if (extra < 0 || i + extra >= bytes.length + (extra == 0 ? 1 : 0)) return new Position(line, column);
            try {
                StandardCharsets.UTF_8.newDecoder().decode(ByteBuffer.wrap(bytes, i, extra + 1));
            } catch (CharacterCodingException e) {
                return new Position(line, column);
            }
            if (lead == '\n') {
                line++;
                column = 1;
            } else {
                column++;
            }
            i += extra + 1;
        }
        return new Position(line, column);
    }

    private static final class Parser {
        private final int[] c;
        private int i, line = 1, lineStart;
        private final Table root = new Table();

        Parser(int[] codePoints) {
            c = codePoints;
            root.defined = true;
            root.at = new Position(1, 1);
        }

        private Position here() { return new Position(line, i - lineStart + 1); }

        private SyntaxError error(String reason) { return new SyntaxError(here(), reason); }

        private int peek() { return i < c.length ? c[i] : -1; }

        private int peek(int ahead) { return i + ahead < c.length ? c[i + ahead] : -1; }

        private boolean lookingAt(String s) {
            for (int k = 0; k < s.length(); k++)
                if (peek(k) != s.charAt(k)) return false;
            return true;
        }

        private void advance() {
            if (c[i] == '\n') {
                line++;
                lineStart = i + 1;
            }
            i++;
        }

        private void skipBlanks() {
            while (peek() == ' ' || peek() == '\t') i++;
        }

        private void skipComment() throws SyntaxError {
            if (peek() != '#') return;
            while (i < c.length && c[i] != '\n' && !(c[i] == '\r' && peek(1) == '\n')) {
                checkControl(c[i], true);
                i++;
            }
        }

        private void checkControl(int ch, boolean tabAllowed) throws SyntaxError {
            if ((ch < 0x20 && !(tabAllowed && ch == '\t')) || ch == 0x7F) throw error(String.format("control character U+%04X is not allowed here", ch));
        }

        private boolean atLineEnd() { return peek() == -1 || peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }

        private void endOfLine() throws SyntaxError {
            skipBlanks();
            skipComment();
            if (peek() == -1) return;
            if (peek() == '\r' && peek(1) == '\n') i++;
            if (peek() != '\n') throw error("expected the end of the line, found " + describe(peek()));
            advance();
        }

        private void newline() {
            if (peek() == '\r' && peek(1) == '\n') i++;
            advance();
        }

        private static String describe(int ch) {
            if (ch == -1) return "the end of the file";
            if (ch == '\n' || ch == '\r') return "the end of the line";
            return "'" + new String(Character.toChars(ch)) + "'";
        }

        Table document() throws SyntaxError {
            Table current = root;
            while (true) {
                skipBlanks();
                if (peek() == -1) return root;
                if (peek() == '#' || atLineEnd()) {
                    endOfLine();
                    continue;
                }
                if (peek() == '[') {
                    current = header();
                } else {
                    keyValue(current);
                }
                endOfLine();
            }
        }

        private Table header() throws SyntaxError {
            Position at = here();
            boolean array = peek(1) == '[';
            i += array ? 2 : 1;
            skipBlanks();
            List<String> keys = new ArrayList<>();
            List<Position> keyPositions = new ArrayList<>();
            key(keys, keyPositions);
            skipBlanks();
            if (!lookingAt(array ? "]]" : "]")) throw error("expected " + (array ? "]]" : "]") + " to close the table header");
            i += array ? 2 : 1;
            Table parent = root;
            for (int k = 0; k < keys.size() - 1; k++) parent = descend(parent, keys.get(k), keyPositions.get(k), at);
            String last = keys.get(keys.size() - 1);
            Position lastAt = keyPositions.get(keys.size() - 1);
            Node existing = parent.get(last);
            if (array) {
                if (existing == null) {
                    Array made = new Array(true);
                    made.at = at;
                    parent.values.put(last, made);
                    parent.keyAt.put(last, lastAt);
                    existing = made;
                }
                if (!(existing instanceof Array) || !((Array) existing).ofTables)
                    throw new SyntaxError(at, redefined(existing, last));
                Table entry = new Table();
                entry.at = at;
                entry.defined = true;
                ((Array) existing).items.add(entry);
                return entry;
            }
            if (existing == null) {
                Table made = new Table();
                made.at = at;
                made.defined = true;
                parent.values.put(last, made);
                parent.keyAt.put(last, lastAt);
                return made;
            }
            if (!(existing instanceof Table) || ((Table) existing).defined || ((Table) existing).closed || ((Table) existing).dotted)
                throw new SyntaxError(at, redefined(existing, last));
            Table table = (Table) existing;
            table.defined = true;
            table.at = at;
            return table;
        }

        // The table a header's leading key names: an existing one, the last entry of an
        // array of tables, or a new implicit one.
        private Table descend(Table parent, String key, Position keyAt, Position at) throws SyntaxError {
            Node node = parent.get(key);
            if (node == null) {
                Table made = new Table();
                made.at = at;
                parent.values.put(key, made);
                parent.keyAt.put(key, keyAt);
                return made;
            }
            if (node instanceof Array && ((Array) node).ofTables) {
                List<Node> items = ((Array) node).items;
                return (Table) items.get(items.size() - 1);
            }
            if (!(node instanceof Table) || ((Table) node).closed)
                throw new SyntaxError(at, redefined(node, key));
            return (Table) node;
        }

        private void keyValue(Table table) throws SyntaxError {
            List<String> keys = new ArrayList<>();
            List<Position> keyPositions = new ArrayList<>();
            key(keys, keyPositions);
            skipBlanks();
            if (peek() != '=') throw error("expected '=' after the key, found " + describe(peek()));
            i++;
            skipBlanks();
            // A key given twice is reported where its second value starts.
            Position valueAt = here();
            Table target = table;
            for (int k = 0; k < keys.size() - 1; k++) {
                String name = keys.get(k);
                Node node = target.get(name);
                if (node == null) {
                    Table made = new Table();
                    made.at = keyPositions.get(k);
                    made.dotted = true;
                    target.values.put(name, made);
                    target.keyAt.put(name, keyPositions.get(k));
                    node = made;
                } else if (!(node instanceof Table) || ((Table) node).closed || (((Table) node).defined && !((Table) node).dotted)) {
                    throw new SyntaxError(valueAt, redefined(node, name));
                }
                target = (Table) node;
            }
            String last = keys.get(keys.size() - 1);
            if (target.values.containsKey(last))
                throw new SyntaxError(valueAt, redefined(target.get(last), last));
            Node value = value();
            target.values.put(last, value);
            target.keyAt.put(last, keyPositions.get(keys.size() - 1));
        }

        private void key(List<String> keys, List<Position> positions) throws SyntaxError {
            while (true) {
                positions.add(here());
                int ch = peek();
                if (ch == '"') {
                    keys.add(basicString());
                } else if (ch == '\'') {
                    keys.add(literalString());
                } else {
                    int start = i;
                    while (isBare(peek())) i++;
                    if (i == start) throw error("expected a key, found " + describe(ch));
                    keys.add(new String(c, start, i - start));
                }
                skipBlanks();
                if (peek() != '.') return;
                i++;
                skipBlanks();
            }
        }

        private static String redefined(Node existing, String key) {
            String kind = existing instanceof Text ? "string" : existing instanceof Integer ? "integer"
                    : existing instanceof Floating ? "floating-point" : existing instanceof Boolean ? "boolean"
                    : existing instanceof Array ? "array" : existing instanceof Table ? "table" : "date-time";
            return "cannot redefine existing " + kind + " '" + key + "'";
        }

        private static boolean isBare(int ch) {
            return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
        }

        private Node value() throws SyntaxError {
            Position at = here();
            Node node = bareValue();
            node.at = at;
            return node;
        }

        private Node bareValue() throws SyntaxError {
            int ch = peek();
            if (lookingAt("\"\"\"")) return new Text(multilineBasic());
            if (lookingAt("'''")) return new Text(multilineLiteral());
            if (ch == '"') return new Text(basicString());
            if (ch == '\'') return new Text(literalString());
            if (ch == '[') return array();
            if (ch == '{') return inlineTable();
            if (lookingAt("true") && !isBare(peek(4))) {
                i += 4;
                return new Boolean(true);
            }
            if (lookingAt("false") && !isBare(peek(5))) {
                i += 5;
                return new Boolean(false);
            }
            return numberOrDate();
        }

        private Array array() throws SyntaxError {
            i++;
            Array array = new Array(false);
            while (true) {
                skipArraySpace();
                if (peek() == ']') {
                    i++;
                    return array;
                }
                array.items.add(value());
                skipArraySpace();
                if (peek() == ',') {
                    i++;
                    continue;
                }
                if (peek() == ']') {
                    i++;
                    return array;
                }
                throw error("expected ',' or ']' in the array, found " + describe(peek()));
            }
        }

        private void skipArraySpace() throws SyntaxError {
            while (true) {
                skipBlanks();
                skipComment();
                if (peek() == '\n' || (peek() == '\r' && peek(1) == '\n')) newline();
                else return;
            }
        }

        private Table inlineTable() throws SyntaxError {
            i++;
            Table table = new Table();
            table.defined = true;
            skipBlanks();
            if (peek() == '}') {
                i++;
                table.closed = true;
                return table;
            }
            while (true) {
                skipBlanks();
                keyValue(table);
                skipBlanks();
                if (peek() == ',') {
                    i++;
                    continue;
                }
                if (peek() == '}') {
                    i++;
                    closeAll(table);
                    return table;
                }
                throw error("expected ',' or '}' in the inline table, found " + describe(peek()));
            }
        }

        private static void closeAll(Table table) {
            table.closed = true;
            for (Node n : table.values.values())
                if (n instanceof Table) closeAll((Table) n);
        }

        private String basicString() throws SyntaxError {
            i++;
            StringBuilder out = new StringBuilder();
            while (true) {
                int ch = peek();
                if (ch == -1 || atLineEnd()) throw error("the text is not closed on its line");
                if (ch == '"') {
                    i++;
                    return out.toString();
                }
                if (ch == '\\') {
                    escape(out);
                    continue;
                }
                checkControl(ch, true);
                out.appendCodePoint(ch);
                i++;
            }
        }

        private void escape(StringBuilder out) throws SyntaxError {
            Position at = here();
            i++;
            int ch = peek();
            i++;
            switch (ch) {
                case 'b': out.append('\b'); return;
                case 't': out.append('\t'); return;
                case 'n': out.append('\n'); return;
                case 'f': out.append('\f'); return;
                case 'r': out.append('\r'); return;
                case '"': out.append('"'); return;
                case '\\': out.append('\\'); return;
                case 'u':
                case 'U': {
                    int digits = ch == 'u' ? 4 : 8;
                    long value = 0;
                    for (int k = 0; k < digits; k++) {
                        int d = Character.digit(peek(), 16);
                        if (peek() == -1 || d < 0) throw new SyntaxError(at, "\\" + (char) ch + " needs " + digits + " hex digits");
                        value = value * 16 + d;
                        i++;
                    }
                    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
                        throw new SyntaxError(at, String.format("\\%c%s is not a Unicode scalar value", (char) ch, Long.toHexString(value)));
                    out.appendCodePoint((int) value);
                    return;
                }
                default:
                    throw new SyntaxError(at, "unknown escape sequence \\" + (ch == -1 ? "" : new String(Character.toChars(ch))));
            }
        }

        private String literalString() throws SyntaxError {
            i++;
            int start = i;
            while (peek() != '\'') {
                if (peek() == -1 || atLineEnd()) throw error("the text is not closed on its line");
                checkControl(peek(), true);
                i++;
            }
            String text = new String(c, start, i - start);
            i++;
            return text;
        }

        private String multilineBasic() throws SyntaxError {
            i += 3;
            if (atLineEnd() && peek() != -1) newline();
            StringBuilder out = new StringBuilder();
            while (true) {
                if (peek() == -1) throw error("the text \"\"\" is not closed");
                if (lookingAt("\"\"\"")) {
                    int quotes = 3;
                    while (quotes < 5 && peek(quotes) == '"') quotes++;
                    for (int k = 3; k < quotes; k++) out.append('"');
                    i += quotes;
                    return out.toString();
                }
                int ch = peek();
                if (ch == '\\') {
                    int k = 1;
                    while (peek(k) == ' ' || peek(k) == '\t') k++;
                    if (peek(k) == '\n' || (peek(k) == '\r' && peek(k + 1) == '\n')) {
                        i += k;
                        while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') {
                            if (peek() == '\r' && peek(1) != '\n') throw error("a lone carriage return is not allowed");
                            advance();
                        }
                        continue;
                    }
                    escape(out);
                    continue;
                }
                if (ch == '\r' && peek(1) == '\n') {
                    i++;
                    continue;
                }
                if (ch != '\n') checkControl(ch, true);
                out.appendCodePoint(ch);
                advance();
            }
        }

        private String multilineLiteral() throws SyntaxError {
            i += 3;
            if (atLineEnd() && peek() != -1) newline();
            StringBuilder out = new StringBuilder();
            while (true) {
                if (peek() == -1) throw error("the text ''' is not closed");
                if (lookingAt("'''")) {
                    int quotes = 3;
                    while (quotes < 5 && peek(quotes) == '\'') quotes++;
                    for (int k = 3; k < quotes; k++) out.append('\'');
                    i += quotes;
                    return out.toString();
                }
                int ch = peek();
                if (ch == '\r' && peek(1) == '\n') {
                    i++;
                    continue;
                }
                if (ch != '\n') checkControl(ch, true);
                out.appendCodePoint(ch);
                advance();
            }
        }

        private Node numberOrDate() throws SyntaxError {
            int start = i;
            // A date or time holds '-' after four digits or ':' after two; take the whole token.
            while (i < c.length && (isBare(c[i]) || c[i] == '+' || c[i] == '.' || c[i] == ':'
                    || (c[i] == ' ' && i > start && isDigitAt(i - 1) && isDigitAt(i + 1) && looksLikeDate(start)))) i++;
            String token = new String(c, start, i - start);
            if (token.isEmpty()) throw error("expected a value, found " + describe(peek()));
            if (token.matches("\\d{4}-\\d{2}-\\d{2}([Tt ]\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?([Zz]|[+-]\\d{2}:\\d{2})?)?|\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?"))
                return new DateTime();
            if (token.matches("[+-]?0[0-9_]+")) {
                i = start;
                throw error("leading zeroes are prohibited in " + token);
            }
            String digits = token.replace("_", "");
            if (!token.matches("[+-]?(0x[0-9A-Fa-f](_?[0-9A-Fa-f])*|0o[0-7](_?[0-7])*|0b[01](_?[01])*|(0|[1-9](_?[0-9])*))")) {
                if (token.matches("[+-]?(inf|nan)|[+-]?(0|[1-9](_?[0-9])*)(\\.[0-9](_?[0-9])*)?([eE][+-]?[0-9](_?[0-9])*)?")) return new Floating();
                i = start;
                throw error("expected a value, found " + (token.length() > 20 ? token.substring(0, 20) + "..." : token));
            }
            try {
                if (digits.startsWith("0x")) return new Integer(Long.parseLong(digits.substring(2), 16));
                if (digits.startsWith("0o")) return new Integer(Long.parseLong(digits.substring(2), 8));
                if (digits.startsWith("0b")) return new Integer(Long.parseLong(digits.substring(2), 2));
                return new Integer(Long.parseLong(digits.startsWith("+") ? digits.substring(1) : digits));
            } catch (NumberFormatException e) {
                i = start;
                throw error("the integer " + token + " does not fit in 64 bits");
            }
        }

        private boolean isDigitAt(int k) { return k < c.length && c[k] >= '0' && c[k] <= '9'; }

        private boolean looksLikeDate(int start) {
            return start + 10 <= c.length && new String(c, start, 10).matches("\\d{4}-\\d{2}-\\d{2}");
        }
    }
}
