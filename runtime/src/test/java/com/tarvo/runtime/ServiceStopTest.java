package com.tarvo.runtime;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** The service's stop through standard input, in a real child JVM. */
class ServiceStopTest {
    /** How long a stop may take from the line to the end of the process. */
    static final long STOP_MILLIS = 1_000;

    private static ChildJvm startServer(ChildJvm.Spec spec) throws Exception {
        ChildJvm child = spec.app("listener:listener ran", "hook:hook ran", "block", "out:ready").start();
        child.awaitOut("ready");
        return child;
    }

    @ParameterizedTest(name = "stop input {0}")
    @ValueSource(strings = {"0\n", "0\r\n", "other\n0\n", "0\nafter\n", "end of input"})
    void theStopLineOrTheEndOfInputRunsListenersThenHooksAndExitsWithZero(String input) throws Exception {
        try (ChildJvm child = startServer(ChildJvm.spec().service())) {
            long start = System.nanoTime();
            if (input.equals("end of input")) {
                child.closeStdin();
            } else {
                child.write(input);
            }
            int code = child.exitCode(STOP_MILLIS);
            long took = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start);
            assertEquals(0, code, child.describe());
            assertTrue(took <= STOP_MILLIS, "took " + took + " ms");
            assertEquals("ready\nlistener ran\nhook ran\n", ChildJvm.lines(child.out()));
            assertEquals("", child.err());
        }
    }

    @ParameterizedTest(name = "line {0}")
    @ValueSource(strings = {"1\n", "00\n", " 0\n", "0 \n", "stop\n", "\n", "0000000000000000000000000000000\n",
        "0"})
    void anotherLineDoesNotStop(String input) throws Exception {
        try (ChildJvm child = startServer(ChildJvm.spec().service())) {
            child.write(input);
            assertTrue(child.stillRunningAfter(700), "stopped by " + input + child.describe());
            // Reading went on: the next "0" line still stops.
            child.write("\n0\n");
            assertEquals(0, child.exitCode(), child.describe());
            assertTrue(child.out().contains("hook ran"), child.describe());
        }
    }

    @Test
    void withoutTheServicePropertyStandardInputIsNotWatched() throws Exception {
        try (ChildJvm child = startServer(ChildJvm.spec())) {
            child.write("0\n");
            child.closeStdin();
            assertTrue(child.stillRunningAfter(1_000), child.describe());
            assertEquals("ready\n", ChildJvm.lines(child.out()));
        }
    }

    @Test
    void aFailingListenerIsReportedAndTheOthersStillRun() throws Exception {
        ChildJvm.Spec spec = ChildJvm.spec().service()
                .app("failinglistener:listener broke", "removedlistener:removed listener ran");
        try (ChildJvm child = startServer(spec)) {
            child.write("0\n");
            assertEquals(0, child.exitCode(), child.describe());
            assertEquals("ready\nlistener ran\nhook ran\n", ChildJvm.lines(child.out()));
            assertTrue(child.err().contains("failed:"), child.describe());
            assertTrue(child.err().contains("java.lang.IllegalStateException: listener broke"), child.describe());
        }
    }

    @Test
    void outputReachesTheRedirectFilesUpToTheLastShutdownHook(@TempDir Path dir) throws Exception {
        Path err = dir.resolve("err.log");
        Path out = dir.resolve("out.log");
        ChildJvm.Spec spec = ChildJvm.spec().service().errorFile(err).outputFile(out)
                .app("out:started", "outbytes:no line end", "errhook:err from hook", "byteshook:, nor here",
                        "block", "touch:" + dir.resolve("ready"));
        try (ChildJvm child = spec.start()) {
            child.awaitExists(dir.resolve("ready"));
            child.write("0\n");
            assertEquals(0, child.exitCode(), child.describe());
            assertEquals("started\nno line end, nor here", ChildJvm.lines(ChildJvm.read(out)));
            assertEquals("err from hook\n", ChildJvm.lines(ChildJvm.read(err)));
            assertEquals("", child.out() + child.err());
        }
    }

    @Test
    void theServiceFlagsReachTheApplication() throws Exception {
        try (ChildJvm child = ChildJvm.spec().service().setting(0, "true").app("flags").start()) {
            assertEquals(0, child.exitCode(), child.describe());
            assertEquals("isService=true isGuiLauncher=true\n", ChildJvm.lines(child.out()));
        }
        try (ChildJvm child = ChildJvm.spec().app("flags").start()) {
            assertEquals(0, child.exitCode(), child.describe());
            assertEquals("isService=false isGuiLauncher=false\n", ChildJvm.lines(child.out()));
        }
    }
}
