package com.example.peers;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.time.Instant;
import java.util.Arrays;
import java.util.concurrent.CountDownLatch;

/**
 * The application every wrapper of the peer bench runs as a service: a line at the start of
 * {@code main}, a shutdown hook that leaves a file, and an HTTP answer on a loopback port.
 *
 * <pre>PeerApp [words of the wrapper] &lt;marker folder&gt; &lt;port&gt;</pre>
 *
 * The last two arguments count: a wrapper may put words of its own first (Tarvo's service
 * hands the service name to {@code main} ahead of the configured arguments).
 * The marker files hold the time they stand for in microseconds since 1970, read from the
 * system clock the bench reads too: {@code started} (the first thing {@code main} does) and
 * {@code hook} (the shutdown hook). {@code main} returns only after {@link #stop}, which a
 * wrapper that hosts the JVM itself calls; the others end the JVM.
 */
public final class PeerApp {
    private static final CountDownLatch STOP = new CountDownLatch(1);

    private PeerApp() {}

    public static void main(String[] args) throws Exception {
        long started = micros();
        System.out.println("peer app started at " + started);
        if (args.length < 2) {
            throw new IllegalArgumentException("usage: PeerApp <marker folder> <port>, not " + Arrays.toString(args));
        }
        final Path markers = Paths.get(args[args.length - 2]);
        int port = Integer.parseInt(args[args.length - 1]);
        mark(markers, "started", started);
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            try {
                mark(markers, "hook", micros());
            } catch (IOException e) {
                e.printStackTrace();
            }
        }, "peer-app-hook"));
        ServerSocket server = new ServerSocket();
        server.setReuseAddress(true);
        server.bind(new InetSocketAddress(InetAddress.getByAddress(new byte[] {127, 0, 0, 1}), port));
        Thread http = new Thread(() -> serve(server), "peer-app-http");
        http.setDaemon(true);
        http.start();
        STOP.await();
        server.close();
    }

    /** The stop method of a wrapper that calls into the JVM: lets {@code main} return. */
    public static void stop(String[] args) {
        STOP.countDown();
    }

    private static long micros() {
        Instant now = Instant.now();
        return now.getEpochSecond() * 1_000_000L + now.getNano() / 1_000;
    }

    // Written aside and moved into place, so that the bench never reads half a file.
    private static void mark(Path folder, String name, long micros) throws IOException {
        Path aside = folder.resolve(name + ".tmp");
        Files.write(aside, Long.toString(micros).getBytes(StandardCharsets.US_ASCII));
        Files.move(aside, folder.resolve(name), StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
    }

    private static void serve(ServerSocket server) {
        byte[] answer = "HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Type: text/plain\r\n\r\nok\n"
                .getBytes(StandardCharsets.US_ASCII);
        while (!server.isClosed()) {
            try (Socket client = server.accept()) {
                client.setSoTimeout(2000);
                InputStream in = client.getInputStream();
                readHead(in);
                OutputStream out = client.getOutputStream();
                out.write(answer);
                out.flush();
                // The client closes first, so that no closed connection holds the port.
                while (in.read() >= 0) {
                    // drain until the client's end
                }
            } catch (IOException e) {
                if (!server.isClosed()) System.err.println("peer app: " + e);
            }
        }
    }

    private static void readHead(InputStream in) throws IOException {
        int matched = 0;
        for (int c; matched < 4 && (c = in.read()) >= 0; ) {
            matched = c == "\r\n\r\n".charAt(matched) ? matched + 1 : (c == '\r' ? 1 : 0);
        }
    }
}
