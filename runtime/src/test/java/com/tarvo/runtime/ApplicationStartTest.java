package com.tarvo.runtime;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** How the application is started and how it ends, in a real child JVM. */
class ApplicationStartTest {
    private static final String APPS = "com.tarvo.runtime.apps.";

    @Test
    void theApplicationsArgumentsArriveUnchanged(@TempDir Path dir) throws Exception {
        // Non-ASCII arguments survive only when this JVM encodes its child's arguments in UTF-8.
        assertEquals("UTF-8", System.getProperty("sun.jnu.encoding"), "run with LC_ALL=C.UTF-8");
        List<String> args = Arrays.asList("plain", "with blanks", "", "\"quoted\"", "say \"hi\" there",
                "back\\slash\\\\", "tr\u00e4ume", "\u65e5\u672c\u8a9e", "\ud83d\ude00", "-J-Xmx1g", "--", "true",
                " leading and trailing ");
        Path file = dir.resolve("args.bin");
        ChildJvm.Spec spec = ChildJvm.spec().option("-Dargs.file=" + file).mainClass(APPS + "ArgsToFile")
                .app(args.toArray(new String[0]));
        try (ChildJvm child = spec.start()) {
            assertEquals(0, child.exitCode(), child.describe());
        }
        String written = new String(Files.readAllBytes(file), StandardCharsets.UTF_8);
        assertEquals(args, Arrays.asList(written.substring(0, written.length() - 1).split("\0", -1)));
    }

    @Test
    void theMainClassMayBeWrittenWithSlashesAndNeedNotBePublic() throws Exception {
        try (ChildJvm child = ChildJvm.spec().mainClass("com/tarvo/runtime/apps/BadMains$PackagePrivateClass").start()) {
            assertEquals(0, child.exitCode(), child.describe());
            assertEquals("package-private main ran\n", ChildJvm.lines(child.out()));
        }
    }

    @Test
    void theApplicationsExitCodeIsTheProcesssExitCode() throws Exception {
        try (ChildJvm child = ChildJvm.spec().service().app("hook:hook ran", "exit:3", "out:never").start()) {
            assertEquals(3, child.exitCode(), child.describe());
            assertEquals("hook ran\n", ChildJvm.lines(child.out()));
        }
    }

    @Test
    void mainRunsOnTheCallingThreadSoTheJvmWaitsForTheApplicationsThreads() throws Exception {
        // main returns at once; the JVM lives on for the non-daemon thread, not ending before it.
        try (ChildJvm child = ChildJvm.spec().app("live:1500", "out:main returned").start()) {
            child.awaitOut("main returned");
            assertTrue(child.stillRunningAfter(700), child.describe());
            assertEquals(0, child.exitCode(), child.describe());
        }
    }

    static Stream<Arguments> failures() {
        String cp = ChildJvm.classPath();
        return Stream.of(
                Arguments.of(new String[] {"false", "com.example.Missing", "", "", "false"},
                        "java.lang.ClassNotFoundException: The main class com.example.Missing was not found on the "
                                + "class path " + cp),
                Arguments.of(new String[] {"false", "", "", "", "false"},
                        "java.lang.IllegalArgumentException: No main class is configured: the launcher's second "
                                + "setting is empty"),
                Arguments.of(new String[] {"false", APPS + "BadMains$NoMain", "", "", "false"},
                        "java.lang.NoSuchMethodException: The main class " + APPS + "BadMains$NoMain has no public "
                                + "static void main(String[]) method: it has no main(String[])"),
                Arguments.of(new String[] {"false", APPS + "BadMains$InstanceMain", "", "", "false"},
                        "java.lang.NoSuchMethodException: The main class " + APPS + "BadMains$InstanceMain has no "
                                + "public static void main(String[]) method: its main(String[]) is not static"),
                Arguments.of(new String[] {"false", APPS + "Scripted", "", "", "false", "throw:boom"},
                        "java.lang.IllegalStateException: boom"),
                Arguments.of(new String[] {}, "java.lang.IllegalArgumentException: "
                        + LauncherSettings.tooFewMessage(0)),
                Arguments.of(new String[] {"false", APPS + "Scripted", "", ""},
                        "java.lang.IllegalArgumentException: " + LauncherSettings.tooFewMessage(4)));
    }

    /** The first line is what the launcher logs and the JVM prints: one message naming the cause. */
    @ParameterizedTest(name = "{1}")
    @MethodSource("failures")
    void failuresEndWithOneMessageNamingTheCause(String[] args, String message) throws Exception {
        try (ChildJvm child = ChildJvm.spec().rawArguments(args).start()) {
            assertEquals(1, child.exitCode(), child.describe());
            String err = ChildJvm.lines(child.err());
            assertEquals("Exception in thread \"main\" " + message, err.substring(0, err.indexOf('\n')));
            assertTrue(!err.contains("Caused by") && !err.contains("InvocationTargetException"), err);
            assertEquals("", child.out());
        }
    }

    @Test
    void theStandInJvmThrowsTheSameTooFewSettingsMessage() throws Exception {
        // The launcher's own tests run against a stand-in JVM that plays this runtime; its
        // main must refuse a short argument array with the very same text.
        Path javaside = Path.of(System.getProperty("tarvo.test.sourceDir"), "testsupport/jvm/javaside.cpp");
        String source = new String(Files.readAllBytes(javaside), StandardCharsets.UTF_8);
        String message = LauncherSettings.tooFewMessage(7);
        int open = message.indexOf('(');
        int close = message.indexOf(')') + 1;
        int count = message.indexOf('7');
        for (String part : new String[] {message.substring(0, open), message.substring(open, close),
            message.substring(close, count), message.substring(count + 1)}) {
            assertTrue(source.contains("\"" + part + "\""), "javaside.cpp lacks \"" + part + "\"");
        }
        assertTrue(source.contains("java/lang/IllegalArgumentException"), "javaside.cpp");
    }
}
