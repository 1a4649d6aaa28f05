package com.tarvo.runtime;

import static org.junit.jupiter.api.Assertions.fail;

import java.io.File;
import java.io.IOException;
import java.util.concurrent.TimeUnit;

/** An Xvfb X server of its own, so that a child JVM can show a real splash screen. */
final class VirtualDisplay implements AutoCloseable {
    private final Process server;
    final String name;

    VirtualDisplay() throws IOException, InterruptedException {
        int number = 150;
        // Above the displays scripts/with-wine picks from.
        while (new File("/tmp/.X11-unix/X" + number).exists() || new File("/tmp/.X" + number + "-lock").exists()) {
            if (++number > 250) fail("no free X display number");
        }
        name = ":" + number;
        server = new ProcessBuilder("Xvfb", name, "-screen", "0", "800x600x24", "-nolisten", "tcp")
                .redirectErrorStream(true).redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
        File socket = new File("/tmp/.X11-unix/X" + number);
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(20);
        while (!socket.exists()) {
            if (!server.isAlive()) fail("Xvfb " + name + " ended with " + server.exitValue());
            if (System.nanoTime() > end) fail("Xvfb " + name + " did not start");
            Thread.sleep(50);
        }
    }

    @Override
    public void close() {
        server.destroy();
        try {
            server.waitFor(10, TimeUnit.SECONDS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
