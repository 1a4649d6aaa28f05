package com.tarvo.maven;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Set;
import java.util.TreeSet;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The shared vectors (tests/vectors): each descriptor with the block tarvo-pack build
 * writes for it (NAME.hex) and what tarvo-pack inspect prints for that block
 * (NAME.inspect), or the problems it reports (NAME.errors); blocks without a descriptor
 * come from other tools. The C++ tests check the same files against the pack tool.
 */
class VectorsTest {
    static final Path VECTORS = Path.of(System.getProperty("tarvo.vectors", "../../tests/vectors"));

    /** Descriptors with the block they build. */
    static Stream<String> built() throws IOException {
        return names(".hex").filter(name -> Files.exists(VECTORS.resolve(name + ".toml")));
    }

    /** Blocks with what inspect prints for them, some written by other tools than build. */
    static Stream<String> inspected() throws IOException { return names(".inspect"); }

    static Stream<String> refused() throws IOException { return names(".errors"); }

    private static Stream<String> names(String suffix) throws IOException {
        try (Stream<Path> files = Files.list(VECTORS)) {
            Object[] names = files.map(p -> p.getFileName().toString()).filter(n -> n.endsWith(suffix))
                    .map(n -> n.substring(0, n.length() - suffix.length())).sorted().toArray();
            assertTrue(names.length > 0, "no vectors ending in " + suffix + " in " + VECTORS.toAbsolutePath());
            return Stream.of(names).map(String.class::cast);
        }
    }

    static Block read(String name) throws Exception {
        return Descriptor.read(Files.readAllBytes(VECTORS.resolve(name + ".toml")), (source, reason) -> {
            try {
                return Files.readAllBytes(VECTORS.resolve(source));
            } catch (IOException e) {
                reason[0] = source + " does not exist";
                return null;
            }
        });
    }

    static byte[] expectedBytes(String name) throws IOException {
        String hex = Files.readString(VECTORS.resolve(name + ".hex")).replaceAll("\\s", "");
        byte[] bytes = new byte[hex.length() / 2];
        for (int i = 0; i < bytes.length; i++) bytes[i] = (byte) Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
        return bytes;
    }

    @ParameterizedTest
    @MethodSource("built")
    void blockIsTheOnePackToolWrites(String name) throws Exception {
        assertArrayEquals(expectedBytes(name), read(name).serialize(), name);
    }

    @ParameterizedTest
    @MethodSource("inspected")
    void inspectPrintsWhatThePackToolPrints(String name) throws Exception {
        // Behind a launcher without a version resource: no line names it.
        byte[] image = Launchers.withBlock(expectedBytes(name));
        String text = Describe.inspect(image, Block.read(image).block, f -> f.name.replace('\\', '/'));
        assertEquals(Files.readString(VECTORS.resolve(name + ".inspect"), StandardCharsets.UTF_8), text, name);
    }

    @ParameterizedTest
    @MethodSource("built")
    void inspectedDescriptorBuildsTheSameBytes(String name) throws Exception {
        Block.Packed packed = Block.read(Launchers.withBlock(expectedBytes(name)));
        String text = Describe.describe(packed.block, f -> f.name);
        Block again = Descriptor.read(text.getBytes(StandardCharsets.UTF_8), (source, reason) -> {
            for (Block.IncludedFile f : packed.block.files)
                if (f.name.equals(source)) return f.content;
            reason[0] = "unknown";
            return null;
        });
        assertArrayEquals(expectedBytes(name), again.serialize(), name);
    }

    // Every setting, and so every way of writing one, appears in some vector that builds:
    // both sides are checked on each, inspect's comment included.
    @Test
    void builtVectorsUseEverySetting() throws Exception {
        Set<String> used = new TreeSet<>();
        for (String name : (Iterable<String>) built()::iterator)
            collect(Toml.parse(Files.readAllBytes(VECTORS.resolve(name + ".toml"))), "", used);
        Set<String> all = new TreeSet<>();
        for (Settings.Setting s : Settings.table()) all.add(s.where());
        assertEquals(all, used);
    }

    private static void collect(Toml.Table table, String path, Set<String> used) {
        table.values.forEach((key, value) -> {
            Settings.Setting s = Settings.find(path, key);
            if (s != null) used.add(s.where());
            else if (value instanceof Toml.Table) collect((Toml.Table) value, path.isEmpty() ? key : path + "." + key, used);
        });
    }

    @ParameterizedTest
    @MethodSource("refused")
    void problemsAreThoseThePackToolReports(String name) throws Exception {
        Descriptor.Invalid invalid = assertThrows(Descriptor.Invalid.class, () -> read(name));
        String expected = Files.readString(VECTORS.resolve(name + ".errors"), StandardCharsets.UTF_8);
        assertFalse(expected.isEmpty());
        assertEquals(expected, invalid.lines(name + ".toml").replaceAll("(?m)^" + name + "\\.toml:", ""), name);
    }
}
