package com.tarvo.runtime;

import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.function.Supplier;

/**
 * A real JVM running WinLauncher as the launcher's service child does: five settings,
 * then the application's arguments, standard input a pipe from this test.
 */
final class ChildJvm implements AutoCloseable {
    static final long STARTUP_MILLIS = 30_000;

    /** What to start; build with the setters, then {@link #start()}. */
    static final class Spec {
        final List<String> jvmOptions = new ArrayList<>();
        final List<String> arguments = new ArrayList<>();
        final java.util.Map<String, String> environment = new java.util.HashMap<>();
        String entryClass = "com.tarvo.runtime.WinLauncher";
        final List<String> entryArguments = new ArrayList<>();

        Spec() {
            arguments.addAll(Arrays.asList("false", "com.tarvo.runtime.apps.Scripted", "", "", "false"));
        }

        Spec service() {
            return option("-Dtarvo.isService=true");
        }

        Spec option(String option) {
            jvmOptions.add(option);
            return this;
        }

        /** Starts another class that calls WinLauncher itself, with these arguments first. */
        Spec entry(String className, String... firstArguments) {
            entryClass = className;
            entryArguments.addAll(Arrays.asList(firstArguments));
            return this;
        }

        Spec env(String name, String value) {
            environment.put(name, value);
            return this;
        }

        Spec setting(int index, String value) {
            arguments.set(index, value);
            return this;
        }

        Spec mainClass(String name) {
            return setting(1, name);
        }

        Spec errorFile(Object file) {
            return setting(2, file.toString());
        }

        Spec outputFile(Object file) {
            return setting(3, file.toString());
        }

        Spec append(boolean append) {
            return setting(4, Boolean.toString(append));
        }

        /** Replaces all arguments, settings included. */
        Spec rawArguments(String... all) {
            arguments.clear();
            arguments.addAll(Arrays.asList(all));
            return this;
        }

        Spec app(String... args) {
            arguments.addAll(Arrays.asList(args));
            return this;
        }

        ChildJvm start() throws IOException {
            return new ChildJvm(this);
        }
    }

    private final Process process;
    private final ByteArrayOutputStream out = new ByteArrayOutputStream();
    private final ByteArrayOutputStream err = new ByteArrayOutputStream();
    private final Thread outPump;
    private final Thread errPump;

    static Spec spec() {
        return new Spec();
    }

    static String runtimeJar() {
        return requiredProperty("tarvo.test.runtimeJar");
    }

    static String testClasses() {
        return requiredProperty("tarvo.test.classes");
    }

    static String classPath() {
        return runtimeJar() + File.pathSeparator + testClasses();
    }

    private static String requiredProperty(String name) {
        String value = System.getProperty(name);
        assertNotNull(value, name + " is not set: run these tests through ctest");
        return value;
    }

    private ChildJvm(Spec spec) throws IOException {
        List<String> command = new ArrayList<>();
        command.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
        command.addAll(spec.jvmOptions);
        command.add("-cp");
        command.add(classPath());
        command.add(spec.entryClass);
        command.addAll(spec.entryArguments);
        command.addAll(spec.arguments);
        ProcessBuilder builder = new ProcessBuilder(command);
        builder.environment().putAll(spec.environment);
        process = builder.start();
        outPump = pump(process.getInputStream(), out);
        errPump = pump(process.getErrorStream(), err);
    }

    private static Thread pump(InputStream from, ByteArrayOutputStream to) {
        Thread t = new Thread(() -> {
            byte[] buffer = new byte[4096];
            try {
                for (int n; (n = from.read(buffer)) > 0;) {
                    synchronized (to) {
                        to.write(buffer, 0, n);
                    }
                }
            } catch (IOException e) {
                // The process is gone.
            }
        });
        t.setDaemon(true);
        t.start();
        return t;
    }

    String out() {
        synchronized (out) {
            return new String(out.toByteArray(), StandardCharsets.UTF_8);
        }
    }

    String err() {
        synchronized (err) {
            return new String(err.toByteArray(), StandardCharsets.UTF_8);
        }
    }

    /** Both captured streams, for failure messages. */
    String describe() {
        return "\n--- stdout:\n" + out() + "--- stderr:\n" + err();
    }

    void awaitOut(String text) throws InterruptedException {
        await(() -> out().contains(text), "stdout to contain '" + text + "'");
    }

    void awaitFile(Path file, String text) throws InterruptedException {
        await(() -> read(file).contains(text), file + " to contain '" + text + "'");
    }

    void awaitExists(Path file) throws InterruptedException {
        await(() -> Files.exists(file), file + " to exist");
    }

    private void await(Supplier<Boolean> condition, String what) throws InterruptedException {
        long end = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(STARTUP_MILLIS);
        while (!condition.get()) {
            if (!process.isAlive() && !condition.get()) fail("the child ended before " + what + describe());
            if (System.nanoTime() > end) fail("timed out waiting for " + what + describe());
            Thread.sleep(20);
        }
    }

    void write(String text) throws IOException {
        OutputStream in = process.getOutputStream();
        in.write(text.getBytes(StandardCharsets.UTF_8));
        in.flush();
    }

    void closeStdin() throws IOException {
        process.getOutputStream().close();
    }

    boolean stillRunningAfter(long millis) throws InterruptedException {
        return !process.waitFor(millis, TimeUnit.MILLISECONDS);
    }

    /** Waits for the end and for both streams to be read to their end; the exit code. */
    int exitCode(long millis) throws InterruptedException {
        assertTrue(process.waitFor(millis, TimeUnit.MILLISECONDS), "the child did not end in " + millis + " ms"
                + describe());
        outPump.join(5_000);
        errPump.join(5_000);
        return process.exitValue();
    }

    int exitCode() throws InterruptedException {
        return exitCode(STARTUP_MILLIS);
    }

    static String read(Path file) {
        try {
            return Files.exists(file) ? new String(Files.readAllBytes(file), StandardCharsets.UTF_8) : "";
        } catch (IOException e) {
            return "";
        }
    }

    /** Text with the line ends of the running system made "\n". */
    static String lines(String text) {
        return text.replace(System.lineSeparator(), "\n");
    }

    @Override
    public void close() {
        process.destroyForcibly();
    }
}
