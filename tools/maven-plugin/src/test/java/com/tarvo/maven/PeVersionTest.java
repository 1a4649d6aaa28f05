package com.tarvo.maven;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.function.UnaryOperator;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The launcher's version resource, read as tarvo-pack reads it: the built launcher (packed
 * or not) names itself, an image without the resource gets no line, and damage anywhere on
 * the way is refused with tarvo-pack's reason, never read past the file.
 */
class PeVersionTest {
    static final Path LAUNCHER = Path.of(System.getProperty("tarvo.launcher", "../../build/dist/tarvo-launcher.exe"));
    static final Path VERSION_FILE = Path.of(System.getProperty("tarvo.versionFile", "../../VERSION"));

    static byte[] launcher() {
        try {
            return Files.readAllBytes(LAUNCHER);
        } catch (IOException e) {
            throw new AssertionError("the built launcher is needed: " + e, e);
        }
    }

    static String version() {
        try {
            return Files.readAllLines(VERSION_FILE, StandardCharsets.UTF_8).get(0).trim();
        } catch (IOException e) {
            throw new AssertionError(e);
        }
    }

    static int u32(byte[] image, int at) {
        return (image[at] & 0xFF) | (image[at + 1] & 0xFF) << 8 | (image[at + 2] & 0xFF) << 16 | (image[at + 3] & 0xFF) << 24;
    }

    static int u16(byte[] image, int at) { return (image[at] & 0xFF) | (image[at + 1] & 0xFF) << 8; }

    /** Where the launcher's resources are, found through its own headers. */
    static final class Layout {
        final int resourceDirectory;  // the data directory entry in the optional header
        final int resources;          // the resource section's file offset
        final int sectionDelta;       // file offset minus RVA in the resource section
        final int root;               // the VS_VERSION_INFO node

        Layout(byte[] image) {
            int pe = u32(image, 60);
            int optional = pe + 24;
            resourceDirectory = optional + 112 + 16;
            int rva = u32(image, resourceDirectory);
            int table = optional + u16(image, pe + 20);
            int at = -1, delta = 0;
            for (int i = 0; i < u16(image, pe + 6); i++) {
                int h = table + 40 * i;
                int va = u32(image, h + 12);
                if (va <= rva && rva < va + u32(image, h + 16)) {
                    delta = u32(image, h + 20) - va;
                    at = rva + delta;
                }
            }
            assertTrue(at > 0, "the launcher has no resource section");
            resources = at;
            sectionDelta = delta;
            root = find(image, utf16("VS_VERSION_INFO")) - 6;
        }

        /** The resource data entry that points at the version resource. */
        int dataEntry(byte[] image) {
            for (int at = resources; at + 16 <= image.length; at += 4)
                if (u32(image, at) == root - sectionDelta) return at;
            throw new AssertionError("no data entry points at the version resource");
        }
    }

    static byte[] utf16(String text) { return text.getBytes(StandardCharsets.UTF_16LE); }

    static int find(byte[] image, byte[] what) {
        for (int at = 0; at + what.length <= image.length; at++)
            if (Arrays.equals(Arrays.copyOfRange(image, at, at + what.length), what)) return at;
        throw new AssertionError("not in the launcher: " + new String(what, StandardCharsets.UTF_16LE));
    }

    static byte[] put(byte[] image, int at, long value, int bytes) {
        Launchers.put(image, at, value, bytes);
        return image;
    }

    static byte[] replaceText(byte[] image, String from, String to) {
        System.arraycopy(utf16(to), 0, image, find(image, utf16(from)), 2 * to.length());
        return image;
    }

    static Arguments readable(String what, UnaryOperator<byte[]> change, String line) {
        return Arguments.of(what, change, null, line);
    }

    static Arguments refused(String what, UnaryOperator<byte[]> damage, String reason) {
        return Arguments.of(what, damage, reason, "");
    }

    static Stream<Arguments> images() {
        String v = version();
        return Stream.of(
                readable("the built launcher", image -> image, "# Tarvo service launcher " + v + "\n"),
                readable("a packed launcher", image -> {
                    try {
                        return BlockTest.small().pack(image);
                    } catch (Block.Refused e) {
                        throw new AssertionError(e);
                    }
                }, "# Tarvo service launcher " + v + "\n"),
                readable("no ProductVersion: the fixed version's four numbers", image -> replaceText(image, "ProductVersion", "ProductVersioX"),
                        "# Tarvo service launcher " + fixed(v) + "\n"),
                readable("no FileDescription", image -> replaceText(image, "FileDescription", "FileDescriptioX"), "# executable " + v + "\n"),
                readable("control characters become spaces", image -> replaceText(image, "Tarvo service launcher", "\tarvo service launche\u007f"),
                        "#  arvo service launche  " + v + "\n"),
                readable("a lone surrogate becomes U+FFFD", image -> put(image, find(image, utf16("Tarvo service launcher")), 0xD800, 2),
                        "# \ufffdarvo service launcher " + v + "\n"),
                readable("a surrogate pair stays", image -> replaceText(image, "Tarvo service launcher", "\ud83d\ude00rvo service launcher"),
                        "# \ud83d\ude00rvo service launcher " + v + "\n"),
                refused("no resources at all", image -> put(Launchers.image(), Launchers.PE + 24 + 108, 16, 4), "no resources"),
                refused("too short for a DOS header", image -> Arrays.copyOf(image, 63), "not a PE file: no MZ header"),
                refused("no MZ", image -> put(image, 0, 'X', 1), "not a PE file: no MZ header"),
                refused("PE header moved past the end", image -> put(image, 60, 0x7FFFFFF0L, 4), "not a PE file: no PE signature"),
                refused("file cut inside the optional header", image -> Arrays.copyOf(image, u32(image, 60) + 24 + 100), "PE optional header cut off"),
                refused("two data directories only", image -> put(image, u32(image, 60) + 24 + 108, 2, 4),
                        "no resource directory in the PE headers"),
                refused("section table past the end", image -> put(image, u32(image, 60) + 6, 0xFFFF, 2), "PE section table cut off"),
                refused("resource directory's address outside every section",
                        image -> put(image, new Layout(image).resourceDirectory, 0x7FFFFFF0L, 4),
                        "the resource directory lies outside the file's sections"),
                refused("resource directory far larger than its section",
                        image -> put(image, new Layout(image).resourceDirectory + 4, 0x7FFFFFFFL, 4),
                        "the resource directory lies outside the file's sections"),
                refused("file cut inside the resource directory", image -> Arrays.copyOf(image, new Layout(image).resources + 20),
                        "the resource directory lies outside the file's sections"),
                refused("type directory claims 65535 entries", image -> put(image, new Layout(image).resources + 14, 0xFFFF, 2),
                        "no version resource"),
                refused("version resource's data entry points outside every section", image -> {
                    Layout layout = new Layout(image);
                    return put(image, layout.dataEntry(image), 0x7FFFFFF0L, 4);
                }, "the version resource lies outside the file's sections"),
                refused("root node longer than the resource", image -> put(image, new Layout(image).root, 0xFFFF, 2),
                        "the version resource is damaged"),
                refused("root key renamed", image -> replaceText(image, "VS_VERSION_INFO", "VS_VERSION_INFX"), "the version resource is damaged"),
                refused("fixed part's signature wrong", image -> put(image, find(image, new byte[] {(byte) 0xBD, 4, (byte) 0xEF, (byte) 0xFE}), 0, 4),
                        "the version resource is damaged"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("images")
    void readsTheVersionOrRefusesWithThePackToolsReason(String what, UnaryOperator<byte[]> change, String reason, String line) {
        byte[] image = change.apply(launcher());
        if (reason == null) {
            try {
                PeVersion.read(image);
            } catch (PeVersion.Unreadable e) {
                fail(what + ": " + e.getMessage());
            }
        } else {
            assertEquals(reason, assertThrows(PeVersion.Unreadable.class, () -> PeVersion.read(image)).getMessage(), what);
        }
        assertEquals(line, PeVersion.describe(image), what);
    }

    /** The fixed version of the project's version: its three numbers and a zero. */
    static String fixed(String version) {
        String[] parts = version.split("[.-]");
        return parts[0] + "." + parts[1] + "." + parts[2] + ".0";
    }

    @Test
    void fixedAndTextVersionsAreTheProjectsVersion() throws Exception {
        PeVersion read = PeVersion.read(launcher());
        String v = version();
        assertEquals(fixed(v), Arrays.stream(read.fileVersion).mapToObj(Integer::toString).reduce((a, b) -> a + "." + b).orElse(""));
        assertEquals(v, read.fileVersionText);
        assertEquals(v, read.productVersionText);
        assertEquals("Tarvo service launcher", read.description);
    }

    // What the inspect goal prints: the launcher's name above the block's descriptor, and
    // nothing above it for an image without the resource.
    @Test
    void inspectPutsTheLineAboveTheDescriptor() throws Exception {
        Block block = BlockTest.small();
        String descriptor = Describe.describe(block, f -> f.name);
        assertTrue(descriptor.startsWith("# Descriptor of a Tarvo launcher"), descriptor);
        Object[][] cases = {{launcher(), "# Tarvo service launcher " + version() + "\n" + descriptor}, {Launchers.image(), descriptor}};
        for (Object[] c : cases) {
            byte[] packed = block.pack((byte[]) c[0]);
            assertEquals(c[1], Describe.inspect(packed, Block.read(packed).block, f -> f.name));
        }
    }

    // Every cut of the file and every byte of the resource set to 0xFF or 0x00 is either
    // read or refused with a reason: the reader never reads past the file or loops.
    @Test
    void cutOrOverwrittenResourcesAreReadOrRefused() {
        byte[] launcher = launcher();
        Layout layout = new Layout(launcher);
        int end = Math.min(launcher.length, layout.root + u16(launcher, layout.root) + 64);
        for (int cut = 0; cut < end; cut += cut < 1024 || cut >= layout.resources ? 1 : 512)
            readOrRefuse(Arrays.copyOf(launcher, cut), "cut at " + cut);
        for (int at = layout.resources; at < end; at++)
            for (int value : new int[] {0x00, 0xFF}) {
                byte[] image = launcher.clone();
                image[at] = (byte) value;
                readOrRefuse(image, "byte " + at + " set to " + value);
            }
    }

    private static void readOrRefuse(byte[] image, String what) {
        try {
            PeVersion.read(image);
        } catch (PeVersion.Unreadable e) {
            assertTrue(!e.getMessage().isEmpty(), what);
        } catch (RuntimeException e) {
            throw new AssertionError(what + ": " + e, e);
        }
    }
}
