package com.tarvo.maven;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.util.Arrays;
import java.util.function.UnaryOperator;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Packing refuses launchers the block cannot follow, and reading a packed launcher gives back its block. */
class BlockTest {
    static Block small() {
        Block block = new Block();
        block.putString(101, "svc");
        block.messages.add(new Block.Message(1000, "Error ✓"));
        Block.Language de = new Block.Language("de");
        de.messages.add(new Block.Message(1000, "Fehler"));
        block.languages.add(de);
        block.files.add(new Block.IncludedFile("lib\\a.jar", new byte[] {0, (byte) 0xA5, 7}));
        block.files.add(new Block.IncludedFile("empty", new byte[0]));
        return block;
    }

    static Stream<Arguments> refusedLaunchers() {
        return Stream.<Object[]>of(
                new Object[] {"too short", (UnaryOperator<byte[]>) image -> Arrays.copyOf(image, 63), "not a PE file: no MZ header"},
                new Object[] {"no MZ", (UnaryOperator<byte[]>) image -> set(image, 0, 'N', 1), "not a PE file: no MZ header"},
                new Object[] {"PE headers past the end", (UnaryOperator<byte[]>) image -> set(image, 60, 2000, 4),
                        "not a PE file: PE headers run past the end of the file"},
                new Object[] {"no PE signature", (UnaryOperator<byte[]>) image -> set(image, Launchers.PE, 'X', 1), "not a PE file: no PE signature"},
                new Object[] {"no sections", (UnaryOperator<byte[]>) image -> set(image, Launchers.PE + 6, 0, 2), "PE file has no sections"},
                new Object[] {"section table past the end", (UnaryOperator<byte[]>) image -> set(image, Launchers.PE + 6, 40, 2),
                        "PE file truncated: section table runs past the end of the file"},
                new Object[] {"raw data past the end", (UnaryOperator<byte[]>) image -> set(image, Launchers.SECTION_TABLE + 16, 4096, 4),
                        "PE file truncated: last section's raw data ends at 5120 but the file has 1536 bytes"},
                new Object[] {"signed", (UnaryOperator<byte[]>) image -> set(set(image, Launchers.PE + 24 + 112 + 32, 1536, 4),
                        Launchers.PE + 24 + 112 + 36, 8, 4),
                        "the launcher is signed (certificate table of 8 bytes at offset 1536); packing would break the signature: "
                                + "pack the unsigned launcher and sign the result"},
                new Object[] {"overlay", (UnaryOperator<byte[]>) image -> Arrays.copyOf(image, image.length + 3),
                        "3 bytes follow the last section's raw data (unstripped build, signature or other overlay); "
                                + "the block must follow the section data directly"},
                new Object[] {"already packed", (UnaryOperator<byte[]>) image -> {
                    try {
                        return small().pack(image);
                    } catch (Block.Refused e) {
                        throw new AssertionError(e);
                    }
                }, "the launcher already carries a configuration block"})
                .map(Arguments::of);
    }

    static byte[] set(byte[] image, int at, long value, int bytes) {
        Launchers.put(image, at, value, bytes);
        return image;
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusedLaunchers")
    void refusesLaunchersTheBlockCannotFollow(String what, UnaryOperator<byte[]> damage, String reason) {
        byte[] launcher = damage.apply(Launchers.image());
        Block.Refused refused = assertThrows(Block.Refused.class, () -> small().pack(launcher));
        assertEquals(reason, refused.getMessage());
    }

    @Test
    void packedLauncherIsTheImageFollowedByBlockAndFiles() throws Exception {
        byte[] image = Launchers.image();
        byte[] packed = small().pack(image);
        assertArrayEquals(image, Arrays.copyOf(packed, image.length));
        Block.Packed read = Block.read(packed);
        assertEquals(image.length, read.start);
        assertEquals(packed.length, read.filesEnd);
        assertEquals("101=svc 2002=2 2003=lib\\a.jar;empty", read.block.strings.stream().map(e -> e.getKey() + "=" + e.getValue())
                .reduce((a, b) -> a + " " + b).orElse(""));
        assertEquals("1000=Error ✓", read.block.messages.get(0).key + "=" + read.block.messages.get(0).text);
        assertEquals("de:1000=Fehler", read.block.languages.get(0).code + ":" + read.block.languages.get(0).messages.get(0).key + "="
                + read.block.languages.get(0).messages.get(0).text);
        assertArrayEquals(new byte[] {0, (byte) 0xA5, 7}, read.block.files.get(0).content);
        assertEquals(0, read.block.files.get(1).content.length);
        // Stored masked: 0x00 ^ 0xA5, 0xA5 ^ 0xA5, 7 ^ 0xA5.
        assertArrayEquals(new byte[] {(byte) 0xA5, 0, (byte) 0xA2}, Arrays.copyOfRange(packed, packed.length - 8 - 3, packed.length - 8));
    }

    @Test
    void refusesFileNamesTheNameListCannotHold() {
        for (String name : new String[] {"", "a;b"}) {
            Block block = new Block();
            block.files.add(new Block.IncludedFile(name, new byte[0]));
            Block.Refused refused = assertThrows(Block.Refused.class, block::serialize);
            assertEquals("included file name \"" + name + "\" is empty or contains \";\"", refused.getMessage());
        }
    }

    static Stream<Arguments> damagedBlocks() {
        return Stream.of(
                Arguments.of(0, "no configuration block behind the last section (not a packed launcher)"),
                Arguments.of(30, "a string record runs past the end of the file"),
                Arguments.of(70, "a message record runs past the end of the file"),
                Arguments.of(100, "a language section runs past the end of the file"),
                Arguments.of(-2, "included file lib\\a.jar runs past the end of the file"));
    }

    @ParameterizedTest
    @MethodSource("damagedBlocks")
    void readingSaysWhereAPackedLauncherIsCutOff(int keep, String reason) throws Exception {
        byte[] image = Launchers.image();
        byte[] packed = small().pack(image);
        int length = keep > 0 ? image.length + keep : keep == 0 ? image.length : packed.length - 8 + keep;
        Block.Refused refused = assertThrows(Block.Refused.class, () -> Block.read(Arrays.copyOf(packed, length)));
        assertEquals(reason, refused.getMessage());
    }
}
