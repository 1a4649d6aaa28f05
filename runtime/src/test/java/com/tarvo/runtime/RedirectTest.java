package com.tarvo.runtime;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** Where System.err and System.out go, in a real child JVM. */
class RedirectTest {
    @TempDir
    Path dir;

    private static ChildJvm run(ChildJvm.Spec spec) throws Exception {
        ChildJvm child = spec.app("out:to out", "err:to err").start();
        assertEquals(0, child.exitCode(), child.describe());
        return child;
    }

    private static String text(Path file) {
        return ChildJvm.lines(ChildJvm.read(file));
    }

    @ParameterizedTest(name = "append={0}")
    @CsvSource({"true, 'old err\nto err\n', 'old out\nto out\n'", "false, 'to err\n', 'to out\n'"})
    void theFirstFileTakesErrTheSecondOutAppendedOrTruncated(boolean append, String err, String out)
            throws Exception {
        Path errFile = dir.resolve("err.log");
        Path outFile = dir.resolve("out.log");
        Files.write(errFile, "old err\n".getBytes(StandardCharsets.UTF_8));
        Files.write(outFile, "old out\n".getBytes(StandardCharsets.UTF_8));
        try (ChildJvm child = run(ChildJvm.spec().errorFile(errFile).outputFile(outFile).append(append))) {
            assertEquals(err, text(errFile));
            assertEquals(out, text(outFile));
            assertEquals("", child.out() + child.err());
        }
    }

    @Test
    void missingParentDirectoriesAreCreated() throws Exception {
        Path errFile = dir.resolve("a/b/err.log");
        Path outFile = dir.resolve("c/d/e/out.log");
        try (ChildJvm child = run(ChildJvm.spec().errorFile(errFile).outputFile(outFile).append(true))) {
            assertEquals("to err\n", text(errFile));
            assertEquals("to out\n", text(outFile));
            assertEquals("", child.out() + child.err());
        }
    }

    @Test
    void oneFileForBothStreamsKeepsBoth() throws Exception {
        Path both = dir.resolve("both.log");
        Files.write(both, "old\n".getBytes(StandardCharsets.UTF_8));
        // The second name reaches the same file another way.
        Path same = dir.resolve("x/../both.log");
        Files.createDirectories(dir.resolve("x"));
        try (ChildJvm child = run(ChildJvm.spec().errorFile(both).outputFile(same).append(false))) {
            assertEquals("to out\nto err\n", text(both));
            assertEquals("", child.out() + child.err());
        }
    }

    @Test
    void theConsoleRunRedirectsNothing() throws Exception {
        Path errFile = dir.resolve("err.log");
        Path outFile = dir.resolve("out.log");
        ChildJvm.Spec spec = ChildJvm.spec().option("-Dzandorium.noRedir=true").errorFile(errFile).outputFile(outFile);
        try (ChildJvm child = run(spec)) {
            assertEquals("to out\n", ChildJvm.lines(child.out()));
            assertEquals("to err\n", ChildJvm.lines(child.err()));
            assertFalse(Files.exists(errFile));
            assertFalse(Files.exists(outFile));
        }
    }

    @Test
    void anEmptyFileNameLeavesThatStreamAlone() throws Exception {
        Path outFile = dir.resolve("out.log");
        try (ChildJvm child = run(ChildJvm.spec().outputFile(outFile))) {
            assertEquals("to out\n", text(outFile));
            assertEquals("to err\n", ChildJvm.lines(child.err()));
            assertEquals("", child.out());
        }
    }

    @Test
    void theInstallerTempDirReferenceIsJavasTempDir() throws Exception {
        Path temp = Files.createDirectories(dir.resolve("temp"));
        ChildJvm.Spec spec = ChildJvm.spec().option("-Djava.io.tmpdir=" + temp + "/")
                .errorFile("${installer:sys.tempDir}\\logs\\quendro_error.log");
        try (ChildJvm child = run(spec)) {
            assertEquals("to err\n", text(temp.resolve("logs/quendro_error.log")));
            assertEquals("to out\n", ChildJvm.lines(child.out()));
            assertEquals("", child.err());
        }
    }

    @Test
    void anUnknownReferenceIsReportedAndThatStreamStays() throws Exception {
        Path outFile = dir.resolve("out.log");
        try (ChildJvm child = run(ChildJvm.spec().errorFile("${installer:sys.userHome}\\err.log").outputFile(outFile))) {
            assertEquals("tarvo-runtime: System.err is not redirected: unknown reference ${installer:sys.userHome} "
                    + "in ${installer:sys.userHome}\\err.log\nto err\n", ChildJvm.lines(child.err()));
            assertEquals("to out\n", text(outFile));
        }
        // The report goes to the error file when that one is open.
        Path errFile = dir.resolve("err.log");
        try (ChildJvm child = run(ChildJvm.spec().errorFile(errFile).outputFile(dir + "/${nope/out.log"))) {
            assertEquals("tarvo-runtime: System.out is not redirected: unknown reference ${nope/out.log in "
                    + dir + "/${nope/out.log\nto err\n", text(errFile));
            assertEquals("to out\n", ChildJvm.lines(child.out()));
        }
    }

    @Test
    void aFileThatCannotBeOpenedIsReportedAndTheApplicationStillStarts() throws Exception {
        Path directory = Files.createDirectories(dir.resolve("a directory"));
        Path plainFile = Files.write(dir.resolve("plain"), new byte[0]);
        ChildJvm.Spec spec = ChildJvm.spec().errorFile(directory).outputFile(plainFile.resolve("out.log"));
        try (ChildJvm child = run(spec)) {
            String err = ChildJvm.lines(child.err());
            assertTrue(err.startsWith("tarvo-runtime: System.err is not redirected: cannot open " + directory),
                    child.describe());
            assertTrue(err.contains("tarvo-runtime: System.out is not redirected: cannot create the directory "
                    + plainFile + "\n"), child.describe());
            assertTrue(err.endsWith("\nto err\n"), child.describe());
            assertEquals("to out\n", ChildJvm.lines(child.out()));
        }
    }

    /** A link planted where a redirect file goes is refused, never written through. */
    @ParameterizedTest(name = "append={0}")
    @CsvSource({"true", "false"})
    void aLinkInTheFilesPlaceIsRefusedAndItsTargetStaysUnchanged(boolean append) throws Exception {
        Path victim = Files.write(dir.resolve("victim.txt"), "victim\n".getBytes(StandardCharsets.UTF_8));
        Path errLink = Files.createSymbolicLink(dir.resolve("err.log"), victim);
        Path outFile = dir.resolve("out.log");
        try (ChildJvm child = run(ChildJvm.spec().errorFile(errLink).outputFile(outFile).append(append))) {
            String err = ChildJvm.lines(child.err());
            assertTrue(err.startsWith("tarvo-runtime: System.err is not redirected: cannot open " + errLink
                    + " (a link is not followed)\n"), child.describe());
            assertEquals("victim\n", text(victim));
            assertEquals("to out\n", text(outFile));
        }
    }

    @Test
    void aLinkInTheFilesPlaceIsRefusedWhenTheFileRotatesToo() throws Exception {
        Path victim = Files.write(dir.resolve("victim.txt"), "victim\n".getBytes(StandardCharsets.UTF_8));
        Path link = Files.createSymbolicLink(dir.resolve("err.log"), victim);
        java.io.IOException refused = org.junit.jupiter.api.Assertions.assertThrows(java.io.IOException.class,
                () -> new RotatingFile(link.toFile(), 100, 2, true).close());
        assertTrue(refused.getMessage().contains("a link is not followed"), refused.getMessage());
        assertEquals("victim\n", text(victim));
    }
}
