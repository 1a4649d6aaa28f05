package com.tarvo.runtime;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CountDownLatch;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/** The redirect files' rotation: in this JVM on RotatingFile, and through WinLauncher in a child JVM. */
class RotationTest {
    @TempDir
    Path dir;

    private Path log() {
        return dir.resolve("app.log");
    }

    private static String read(Path file) throws IOException {
        return new String(Files.readAllBytes(file), StandardCharsets.UTF_8);
    }

    private static void write(Path file, String text) throws IOException {
        Files.write(file, text.getBytes(StandardCharsets.UTF_8));
    }

    /** NAME.n down to NAME.1, then NAME: each file's text, oldest first, up to the first gap. */
    private static List<String> files(Path name) throws IOException {
        List<String> texts = new ArrayList<>();
        int n = 1;
        while (Files.exists(RotatingFile.rotated(name, n))) n++;
        for (n--; n >= 1; n--) texts.add(read(RotatingFile.rotated(name, n)));
        if (Files.exists(name)) texts.add(read(name));
        return texts;
    }

    private static RotatingFile rotating(Path file, long maxSize, int keep, boolean append) throws IOException {
        return new RotatingFile(file.toFile(), maxSize, keep, append);
    }

    private static void put(RotatingFile file, String text) throws IOException {
        byte[] bytes = text.getBytes(StandardCharsets.UTF_8);
        file.write(bytes, 0, bytes.length);
    }

    // ---- sizes and kept files ----

    /** Twenty lines of 10 bytes into files of 35: three lines a file, seven files in all. */
    @ParameterizedTest(name = "keep={0}")
    @CsvSource({"0, 'l19 l20'", "1, 'l16 l17 l18|l19 l20'", "3, 'l10 l11 l12|l13 l14 l15|l16 l17 l18|l19 l20'",
        "10, 'l01 l02 l03|l04 l05 l06|l07 l08 l09|l10 l11 l12|l13 l14 l15|l16 l17 l18|l19 l20'"})
    void aFileThatWouldPassTheSizeBecomesName1AndOnlyKeepOldFilesStay(int keep, String expected) throws Exception {
        try (PrintStream out = new PrintStream(rotating(log(), 35, keep, false), true, "UTF-8")) {
            for (int i = 1; i <= 20; i++) out.println(String.format("l%02d......", i));
        }
        StringBuilder shown = new StringBuilder();
        for (String text : files(log())) {
            assertTrue(text.length() <= 35, text);
            if (shown.length() > 0) shown.append('|');
            shown.append(text.replace("......\n", " ").trim());
        }
        assertEquals(expected, shown.toString());
        assertFalse(Files.exists(RotatingFile.rotated(log(), keep + 1)));
    }

    @Test
    void olderFilesShiftUpAndTheOldestBeyondKeepIsDeleted() throws Exception {
        write(RotatingFile.rotated(log(), 1), "was 1\n");
        write(RotatingFile.rotated(log(), 2), "was 2\n");
        write(RotatingFile.rotated(log(), 5), "after a gap\n");
        try (RotatingFile file = rotating(log(), 10, 2, false)) {
            put(file, "first\n");
            put(file, "second\n");
        }
        assertEquals("second\n", read(log()));
        assertEquals("first\n", read(RotatingFile.rotated(log(), 1)));
        assertEquals("was 1\n", read(RotatingFile.rotated(log(), 2)));
        assertFalse(Files.exists(RotatingFile.rotated(log(), 3)));
        // Files behind a gap are no one's: left as they are.
        assertEquals("after a gap\n", read(RotatingFile.rotated(log(), 5)));

        // A gap within the kept count is filled instead of deleting the oldest.
        Path other = dir.resolve("other.log");
        write(RotatingFile.rotated(other, 2), "was 2\n");
        try (RotatingFile file = rotating(other, 10, 3, false)) {
            put(file, "first\n");
            put(file, "second\n");
        }
        assertEquals(Arrays.asList("was 2\n", "first\n", "second\n"), files(other));
    }

    // ---- lines ----

    private static final class LineCase {
        final String name;
        final int maxSize;
        final String[] writes;
        final String[] files; // oldest first

        LineCase(String name, int maxSize, String[] writes, String... files) {
            this.name = name;
            this.maxSize = maxSize;
            this.writes = writes;
            this.files = files;
        }
    }

    private static String[] writes(String... writes) {
        return writes;
    }

    @Test
    void aLineShorterThanTheSizeIsNeverSplitALongerOneFillsTheFile() throws Exception {
        LineCase[] cases = {
            new LineCase("an unfinished line moves into the new file", 20,
                writes("12345678901234\n", "abc", "defgh\n"), "12345678901234\n", "abcdefgh\n"),
            new LineCase("an unfinished line moves, also when its end is far off", 20,
                writes("1234567890\n", "ab", "cd", "ef", "gh", "ij", "kl\n"), "1234567890\n", "abcdefghijkl\n"),
            new LineCase("the file fills to the size exactly", 20, writes("123456789\n", "abcdefghi\n", "x\n"),
                "123456789\nabcdefghi\n", "x\n"),
            new LineCase("one write of several lines splits between lines", 20,
                writes("aaaa\nbbbb\ncccc\ndddd\neeee\nff"), "aaaa\nbbbb\ncccc\ndddd\n", "eeee\nff"),
            new LineCase("a line as long as the size", 10, writes("x\n", "123456789\n", "y\n"), "x\n",
                "123456789\n", "y\n"),
            new LineCase("a longer line fills the file and goes on in the next", 10,
                writes("xy\n", "0123456789ABC\n", "z\n"), "xy\n0123456", "789ABC\nz\n"),
            new LineCase("a much longer line fills file after file", 4, writes("0123456789\n"), "0123", "4567",
                "89\n"),
            new LineCase("a line without an end, longer than the size", 4, writes("ab", "cdefgh"), "abcd", "efgh"),
        };
        int number = 0;
        for (LineCase c : cases) {
            Path file = dir.resolve("lines" + ++number + ".log");
            try (RotatingFile rotating = rotating(file, c.maxSize, 10, false)) {
                for (String text : c.writes) put(rotating, text);
            }
            assertEquals(Arrays.asList(c.files), files(file), c.name);
        }
    }

    @Test
    void everyByteIsInTheFileAsSoonAsItIsWritten() throws Exception {
        try (RotatingFile file = rotating(log(), 20, 1, false)) {
            put(file, "12345678901234\n");
            put(file, "abc");
            assertEquals("12345678901234\nabc", read(log()));
            put(file, "def");
            // Moved into the new file before the write that would pass the size.
            assertEquals("12345678901234\n", read(RotatingFile.rotated(log(), 1)));
            assertEquals("abcdef", read(log()));
            put(file, "\n");
            assertEquals("abcdef\n", read(log()));
        }
    }

    // ---- appending ----

    @Test
    void appendingContinuesTheSizeOfTheFileThere() throws Exception {
        write(log(), "old line 1\nold line 2\nold li\n"); // 29 bytes
        try (RotatingFile file = rotating(log(), 40, 2, true)) {
            put(file, "new 1 ...\n"); // 39: still fits
            assertFalse(Files.exists(RotatingFile.rotated(log(), 1)));
            put(file, "new 2\n");
        }
        assertEquals(Arrays.asList("old line 1\nold line 2\nold li\nnew 1 ...\n", "new 2\n"), files(log()));

        // What the file holds counts as finished lines, even without a line end.
        Path unfinished = dir.resolve("unfinished.log");
        write(unfinished, "abc");
        try (RotatingFile file = rotating(unfinished, 10, 2, true)) {
            put(file, "1234567\n"); // 11 bytes: rotates, and "abc" stays where it was
        }
        assertEquals(Arrays.asList("abc", "1234567\n"), files(unfinished));

        // A file already past the size rotates at the first write.
        Path large = dir.resolve("large.log");
        write(large, "0123456789012345678901234567890\n");
        try (RotatingFile file = rotating(large, 10, 2, true)) {
            put(file, "x\n");
        }
        assertEquals(Arrays.asList("0123456789012345678901234567890\n", "x\n"), files(large));

        // Without appending the file starts empty; rotated files stay.
        write(RotatingFile.rotated(large, 3), "kept\n");
        try (RotatingFile file = rotating(large, 10, 5, false)) {
            put(file, "y\n");
        }
        assertEquals("y\n", read(large));
        assertEquals("kept\n", read(RotatingFile.rotated(large, 3)));
    }

    // ---- threads and the shared file ----

    /**
     * Eight threads write lines of 10 to 18 bytes into one file: every line is in the files
     * once, whole, in each thread's order, and no file is larger than the size. Through one
     * PrintStream, as System.out and System.err share it when both name one file, lines also
     * arrive in two writes (as Java 8's println makes them), so that a line end that passes the
     * size moves its text; through two PrintStreams only the file's own lock keeps the writes apart.
     */
    @ParameterizedTest(name = "{0} PrintStream(s)")
    @ValueSource(ints = {1, 2})
    void concurrentWritersLoseNothingAndSplitNoLine(int streams) throws Exception {
        int threads = 8;
        int lines = 600;
        int maxSize = 1000;
        CountDownLatch go = new CountDownLatch(1);
        List<Thread> writers = new ArrayList<>();
        try (RotatingFile file = rotating(log(), maxSize, 10_000, false)) {
            PrintStream[] shared = new PrintStream[streams];
            for (int i = 0; i < streams; i++) shared[i] = new PrintStream(file, true, "UTF-8");
            for (int t = 0; t < threads; t++) {
                final int thread = t;
                final PrintStream out = shared[t % streams];
                Thread writer = new Thread(() -> {
                    try {
                        go.await();
                    } catch (InterruptedException e) {
                        return;
                    }
                    for (int n = 0; n < lines; n++) {
                        String text = String.format("t%d n%04d %s", thread, n, "x".repeat(n % 9));
                        if (streams == 2 || n % 2 == 0) {
                            out.println(text);
                        } else {
                            synchronized (out) {
                                out.print(text);
                                out.print('\n');
                            }
                        }
                    }
                });
                writers.add(writer);
                writer.start();
            }
            go.countDown();
            for (Thread writer : writers) writer.join();
            for (PrintStream out : shared) assertFalse(out.checkError());
        }
        List<String> texts = files(log());
        assertTrue(texts.size() > 20, "only " + texts.size() + " files");
        Map<String, Integer> next = new HashMap<>();
        for (String text : texts) {
            assertTrue(text.length() <= maxSize, "a file of " + text.length() + " bytes");
            assertTrue(text.endsWith("\n"), "a file ends inside a line: ..." + text.substring(Math.max(0,
                    text.length() - 30)));
            for (String line : text.split("\n")) {
                String[] parts = line.split(" ", -1);
                assertTrue(line.matches("t\\d n\\d{4} x*") && parts[2].length() == Integer.parseInt(parts[1].substring(1))
                        % 9, "not a line that was written: '" + line + "'");
                int expected = next.getOrDefault(parts[0], 0);
                assertEquals(expected, Integer.parseInt(parts[1].substring(1)), "order of " + parts[0]);
                next.put(parts[0], expected + 1);
            }
        }
        for (int t = 0; t < threads; t++) assertEquals(lines, next.get("t" + t), "lines of thread " + t);
    }

    // ---- a rotation that cannot happen ----

    @Test
    void aFileThatCannotBeRenamedGrowsOnAndSaysSoAtALineStart() throws Exception {
        // NAME.1 is a directory that is not empty: the oldest file cannot be deleted.
        Path blocker = Files.createDirectories(RotatingFile.rotated(log(), 1));
        write(blocker.resolve("inside"), "");
        try (RotatingFile file = rotating(log(), 10, 1, false)) {
            put(file, "12345678\n");
            put(file, "abc");
            put(file, "def\n");
            String text = read(log());
            assertTrue(text.startsWith("12345678\nabcdef\ntarvo-runtime: cannot rotate " + log() + ": "), text);
            assertTrue(text.endsWith("\n"), text);
            // The next attempt comes after another ten bytes of output ("abcdef\n", "gh\n").
            put(file, "gh\n");
            assertEquals(text + "gh\n", read(log()));
            Files.delete(blocker.resolve("inside"));
            Files.delete(blocker);
            put(file, "klmnopqr\n");
            assertEquals(Arrays.asList(text + "gh\n", "klmnopqr\n"), files(log()));
        }
    }

    // ---- through WinLauncher, as the service child runs it ----

    @Test
    void bothStreamsInOneFileRotateThroughTheLaunchersProperties() throws Exception {
        Path both = dir.resolve("logs/both.log");
        ChildJvm.Spec spec = ChildJvm.spec().option("-D" + Redirects.MAX_SIZE_PROPERTY + "=200")
                .option("-D" + Redirects.KEEP_PROPERTY + "=3").errorFile(both).outputFile(both).append(true)
                .app("threads:4:50", "out:done", "err:done too");
        try (ChildJvm child = spec.start()) {
            assertEquals(0, child.exitCode(), child.describe());
            assertEquals("", child.out() + child.err());
        }
        List<String> texts = files(both);
        assertEquals(4, texts.size(), texts.toString());
        assertFalse(Files.exists(RotatingFile.rotated(both, 4)));
        StringBuilder all = new StringBuilder();
        for (String text : texts) {
            assertTrue(text.length() <= 200, text);
            assertTrue(text.endsWith(System.lineSeparator()), text);
            all.append(text);
        }
        // Whole lines of both streams; the newest last.
        for (String line : ChildJvm.lines(all.toString()).split("\n"))
            assertTrue(line.matches("(out|err) [0-3] \\d+|done|done too"), "'" + line + "' in " + all);
        assertTrue(all.indexOf("out ") >= 0 && all.indexOf("err ") >= 0, all.toString());
        assertTrue(ChildJvm.lines(texts.get(3)).endsWith("\ndone\ndone too\n"), texts.get(3));
    }

    @Test
    void withoutKeepFiveFilesAreKeptAndBadValuesAreReported() throws Exception {
        Path err = dir.resolve("err.log");
        try (ChildJvm child = ChildJvm.spec().option("-D" + Redirects.MAX_SIZE_PROPERTY + "=100").errorFile(err)
                .app("threads:1:100").start()) {
            assertEquals(0, child.exitCode(), child.describe());
        }
        assertEquals(6, files(err).size());
        assertFalse(Files.exists(RotatingFile.rotated(err, 6)));

        Path bad = dir.resolve("bad.log");
        try (ChildJvm child = ChildJvm.spec().option("-D" + Redirects.MAX_SIZE_PROPERTY + "=10M")
                .option("-D" + Redirects.KEEP_PROPERTY + "=2").errorFile(bad).app("threads:1:100").start()) {
            assertEquals(0, child.exitCode(), child.describe());
        }
        String text = ChildJvm.lines(read(bad));
        assertTrue(text.startsWith("tarvo-runtime: the redirect files are not rotated: tarvo.redirect.maxSize is "
                + "\"10M\", not a number of bytes\n"), text);
        assertFalse(Files.exists(RotatingFile.rotated(bad, 1)));

        Path badKeep = dir.resolve("badkeep.log");
        try (ChildJvm child = ChildJvm.spec().option("-D" + Redirects.MAX_SIZE_PROPERTY + "=100000")
                .option("-D" + Redirects.KEEP_PROPERTY + "=-1").errorFile(badKeep).app("err:up").start()) {
            assertEquals(0, child.exitCode(), child.describe());
        }
        assertEquals("tarvo-runtime: tarvo.redirect.keep is \"-1\", not a number of files; 5 rotated files are kept\n"
                + "up\n", ChildJvm.lines(read(badKeep)));
    }
}
