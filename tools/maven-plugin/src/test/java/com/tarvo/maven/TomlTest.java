package com.tarvo.maven;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.nio.charset.StandardCharsets;
import java.util.stream.Collectors;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The descriptor's TOML reader: values as TOML defines them, and refusals with their place. */
class TomlTest {
    static Toml.Table parse(String text) throws Toml.SyntaxError {
        return Toml.parse(text.getBytes(StandardCharsets.UTF_8));
    }

    /** A value in a compact form: texts quoted, arrays and tables bracketed. */
    static String show(Toml.Node node) {
        if (node instanceof Toml.Text) return "'" + ((Toml.Text) node).value + "'";
        if (node instanceof Toml.Integer) return Long.toString(((Toml.Integer) node).value);
        if (node instanceof Toml.Boolean) return Boolean.toString(((Toml.Boolean) node).value);
        if (node instanceof Toml.Floating) return "float";
        if (node instanceof Toml.DateTime) return "date";
        if (node instanceof Toml.Array)
            return ((Toml.Array) node).items.stream().map(TomlTest::show).collect(Collectors.joining(",", "[", "]"));
        return ((Toml.Table) node).values.entrySet().stream().map(e -> e.getKey() + "=" + show(e.getValue()))
                .collect(Collectors.joining(",", "{", "}"));
    }

    static Stream<Arguments> values() {
        return Stream.of(
                Arguments.of("a = \"tab\\there \\\"q\\\" \\\\ \\u00e9 \\U0001F600\"", "{a='tab\there \"q\" \\ é 😀'}"),
                Arguments.of("a = 'C:\\dir\\x'", "{a='C:\\dir\\x'}"),
                Arguments.of("a = \"\"\"\nline1\n  line2 \\\n    joined\"\"\"", "{a='line1\n  line2 joined'}"),
                Arguments.of("a = \"\"\"two \"quotes\"\"\"\"\"", "{a='two \"quotes\"\"'}"),
                Arguments.of("a = '''\nraw \\n\r\nnext'''", "{a='raw \\n\nnext'}"),
                Arguments.of("a = 0x1F\nb = 0o17\nc = 0b101\nd = 1_000\ne = -5\nf = +7", "{a=31,b=15,c=5,d=1000,e=-5,f=7}"),
                Arguments.of("a = 9223372036854775807\nb = -9223372036854775808", "{a=9223372036854775807,b=-9223372036854775808}"),
                Arguments.of("a = 1.5\nb = 1e3\nc = inf\nd = -nan", "{a=float,b=float,c=float,d=float}"),
                Arguments.of("a = 1979-05-27T07:32:00Z\nb = 1979-05-27\nc = 07:32:00\nd = 1979-05-27 07:32:00.5+01:00",
                        "{a=date,b=date,c=date,d=date}"),
                Arguments.of("a = true\nb = false", "{a=true,b=false}"),
                Arguments.of("a = [\n  1, # one\n  2,\n]\nb = []\nc = [[1], ['x']]", "{a=[1,2],b=[],c=[[1],['x']]}"),
                Arguments.of("a = { x = 1, y.z = 'w' }\nb = {}", "{a={x=1,y={z='w'}},b={}}"),
                Arguments.of("a.b.c = 1\na.b.d = 2\n\"q k\".'l' = 3", "{a={b={c=1,d=2}},q k={l=3}}"),
                Arguments.of("[t]\nx = 1\n[t.u]\ny = 2\n[v.w]\n[v]\nz = 3", "{t={u={y=2},x=1},v={w={},z=3}}"),
                Arguments.of("[[f]]\nn = 1\n[[f]]\nn = 2\n[f.sub]\nm = 3", "{f=[{n=1},{n=2,sub={m=3}}]}"),
                Arguments.of("# only a comment\r\na = 1 # trailing\r\n", "{a=1}"));
    }

    @ParameterizedTest
    @MethodSource("values")
    void readsValuesAsTomlDefinesThem(String text, String expected) throws Exception {
        assertEquals(expected, show(parse(text)));
    }

    static Stream<Arguments> refusals() {
        return Stream.of(
                Arguments.of("a = 1\na = 2", 2, 5),
                Arguments.of("[t]\n[t]", 2, 1),
                Arguments.of("a = { x = 1 }\n[a]", 2, 1),
                Arguments.of("a = { x = 1 }\na.y = 2", 2, 7),
                Arguments.of("a = [1]\n[[a]]", 2, 1),
                Arguments.of("[a.b]\nc = 1\n[a]\nb.d = 2", 4, 7),
                Arguments.of("a.b = 1\n[a.b]", 2, 1),
                Arguments.of("a = \"open", 1, 10),
                Arguments.of("a = \"bad \\q\"", 1, 10),
                Arguments.of("a = \"\\uD800\"", 1, 6),
                Arguments.of("a = 007", 1, 5),
                Arguments.of("a = 1__0", 1, 5),
                Arguments.of("a = 99999999999999999999", 1, 5),
                Arguments.of("a 1", 1, 3),
                Arguments.of("a = 1 b = 2", 1, 7),
                Arguments.of("a = { x = 1, }", 1, 14),
                Arguments.of("a = [1 2]", 1, 8),
                Arguments.of("a = \"x\u0001\"", 1, 7),
                Arguments.of("= 1", 1, 1),
                Arguments.of("[t", 1, 3),
                Arguments.of("a = '''never closed", 1, 20),
                Arguments.of("x = 1\ny = \"\u00e9\" \u00e9", 2, 9));
    }

    @ParameterizedTest
    @MethodSource("refusals")
    void refusesWhatTomlForbidsAtItsPlace(String text, int line, int column) {
        Toml.SyntaxError e = assertThrows(Toml.SyntaxError.class, () -> parse(text));
        assertEquals(line + ":" + column, e.at.line + ":" + e.at.column, e.getMessage());
    }

    @Test
    void refusesInvalidUtf8AtItsPlace() {
        byte[] text = {'a', ' ', '=', ' ', '"', (byte) 0xC3, '"', '\n'};
        Toml.SyntaxError e = assertThrows(Toml.SyntaxError.class, () -> Toml.parse(text));
        assertEquals("1:6", e.at.line + ":" + e.at.column);
    }

    @Test
    void keepsWhereKeysAndValuesStart() throws Exception {
        Toml.Table root = parse("# c\n[service]\n  name = 'x'\nlist = [\n  { path = \"p\" },\n]\n[[files]]\nname = \"n\"");
        Toml.Table service = (Toml.Table) root.get("service");
        assertEquals("2:1 2:2", service.at.line + ":" + service.at.column + " " + root.keyAt.get("service").line + ":"
                + root.keyAt.get("service").column);
        assertEquals("3:3 3:10", service.keyAt.get("name").line + ":" + service.keyAt.get("name").column + " "
                + service.get("name").at.line + ":" + service.get("name").at.column);
        Toml.Table entry = (Toml.Table) ((Toml.Array) service.get("list")).items.get(0);
        assertEquals("5:3 5:12", entry.at.line + ":" + entry.at.column + " " + entry.get("path").at.line + ":" + entry.get("path").at.column);
        Toml.Array files = assertInstanceOf(Toml.Array.class, root.get("files"));
        assertEquals(7, files.items.get(0).at.line);
        assertEquals("x", ((Toml.Text) root.find("service.name")).value);
    }
}
