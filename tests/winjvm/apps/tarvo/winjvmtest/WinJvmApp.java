package tarvo.winjvmtest;

import com.sun.management.HotSpotDiagnosticMXBean;
import com.sun.net.httpserver.HttpServer;
import com.tarvo.runtime.TarvoService;
import java.awt.SplashScreen;
import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.io.PrintStream;
import java.lang.management.ManagementFactory;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The application of the tests on HotSpot for Windows. It prints, in UTF-8 on System.out,
 * its arguments one a line (after creating the file app.mark names, when it is set), the system properties named in app.props (comma-separated)
 * and the JVM flags named in app.flags as HotSpot holds them. Then, by property:
 * app.splash=show prints the splash screen's size ("splash=WxH", "splash=none", also when
 * the Java home has no splashscreen.dll) and waits
 * for a line on System.in; app.splash=close does the same, closing the splash first;
 * app.crashOnce=FILE ends with exit code 3 when FILE does not exist yet (creating it);
 * app.throw=TEXT throws; app.exit=N calls System.exit(N); app.httpServer=PORT answers one
 * request with the JDK's own HTTP server on 127.0.0.1:PORT/health; app.serve=PORT answers
 * HTTP there on a plain server socket and, like app.wait, keeps running until the
 * service's stop; app.ready=MS tells the service after MS milliseconds that it is ready
 * (TarvoService.ready()); app.alive=MS,COUNT calls TarvoService.alive() COUNT times, MS
 * milliseconds apart, then no more.
 */
public final class WinJvmApp {
    private WinJvmApp() {
    }

    public static void main(String[] args) throws IOException, InterruptedException {
        String mark = System.getProperty("app.mark");
        if (mark != null && !new File(mark).createNewFile()) throw new IOException("mark exists: " + mark);
        // Through System.out, which the runtime may have redirected into a file.
        PrintStream out = new PrintStream(System.out, true, "UTF-8");
        out.println("args=" + args.length);
        for (int i = 0; i < args.length; i++) out.println("arg[" + i + "]=" + args[i]);
        for (String name : System.getProperty("app.props", "").split(",")) {
            if (!name.isEmpty()) out.println("prop " + name + "=" + System.getProperty(name));
        }
        HotSpotDiagnosticMXBean hotspot = ManagementFactory.getPlatformMXBean(HotSpotDiagnosticMXBean.class);
        for (String name : System.getProperty("app.flags", "").split(",")) {
            if (!name.isEmpty()) out.println("flag " + name + "=" + hotspot.getVMOption(name).getValue());
        }
        String splash = System.getProperty("app.splash");
        if (splash != null) splash(splash.equals("close"), out);
        if (Boolean.getBoolean("app.exhaust")) exhaustTheHeap(out);
        String crashMark = System.getProperty("app.crashOnce");
        if (crashMark != null && new File(crashMark).createNewFile()) {
            out.println("crashing once");
            System.exit(3);
        }
        String thrown = System.getProperty("app.throw");
        if (thrown != null) throw new IllegalStateException(thrown);
        String exit = System.getProperty("app.exit");
        if (exit != null) System.exit(Integer.parseInt(exit));
        String httpPort = System.getProperty("app.httpServer");
        if (httpPort != null) serveOnce(Integer.parseInt(httpPort), out);
        String port = System.getProperty("app.serve");
        if (port != null) serve(Integer.parseInt(port), out);
        String readyAfter = System.getProperty("app.ready");
        if (readyAfter != null) {
            Thread.sleep(Long.parseLong(readyAfter));
            out.println("ready told: " + TarvoService.ready());
        }
        String alive = System.getProperty("app.alive");
        if (alive != null) {
            String[] every = alive.split(",");
            out.println("alive told: " + TarvoService.alive());
            for (int i = 1; i < Integer.parseInt(every[1]); i++) {
                Thread.sleep(Long.parseLong(every[0]));
                TarvoService.alive();
            }
            out.println("alive no more");
        }
        if (port != null || Boolean.getBoolean("app.wait")) keepRunning(out);
    }

    // Holds on to ever more memory until the heap runs out.
    private static void exhaustTheHeap(PrintStream out) {
        out.println("exhausting the heap");
        java.util.List<long[]> held = new java.util.ArrayList<>();
        for (;;) held.add(new long[1 << 16]);
    }

    private static void splash(boolean close, PrintStream out) throws IOException {
        SplashScreen splash;
        try {
            splash = SplashScreen.getSplashScreen();
        } catch (UnsatisfiedLinkError e) {
            // A Java home without splashscreen.dll.
            splash = null;
        }
        out.println(splash == null ? "splash=none"
                : "splash=" + splash.getSize().width + "x" + splash.getSize().height);
        if (splash != null && close) {
            splash.close();
            out.println("splash closed");
        }
        new BufferedReader(new InputStreamReader(System.in, StandardCharsets.US_ASCII)).readLine();
    }

    // A health end point on a plain server socket: a thread answers each request with 200.
    private static void serve(int port, PrintStream out) throws IOException {
        AtomicInteger asked = new AtomicInteger();
        ServerSocket server = new ServerSocket(port, 50, InetAddress.getByName("127.0.0.1"));
        Thread answering = new Thread(() -> {
            while (true) {
                try (Socket client = server.accept()) {
                    BufferedReader request = new BufferedReader(
                            new InputStreamReader(client.getInputStream(), StandardCharsets.US_ASCII));
                    for (String line = request.readLine(); line != null && !line.isEmpty(); line = request.readLine()) {
                        // The request's lines are read, not looked at.
                    }
                    byte[] body = ("ok " + asked.incrementAndGet()).getBytes(StandardCharsets.US_ASCII);
                    OutputStream response = client.getOutputStream();
                    response.write(("HTTP/1.1 200 OK\r\nContent-Length: " + body.length
                            + "\r\nConnection: close\r\n\r\n").getBytes(StandardCharsets.US_ASCII));
                    response.write(body);
                    response.flush();
                } catch (IOException e) {
                    out.println("health answer failed: " + e);
                }
            }
        }, "winjvm-health");
        answering.setDaemon(true);
        answering.start();
        out.println("serving on " + port);
        TarvoService.addStopListener(() -> out.println("health asked " + asked.get() + " times"));
    }

    // The JDK's own HTTP server: answers one request, then the application ends.
    private static void serveOnce(int port, PrintStream out) throws IOException, InterruptedException {
        CountDownLatch answered = new CountDownLatch(1);
        HttpServer server = HttpServer.create(new InetSocketAddress(InetAddress.getByName("127.0.0.1"), port), 0);
        server.createContext("/health", exchange -> {
            byte[] body = "ok from com.sun.net.httpserver".getBytes(StandardCharsets.US_ASCII);
            exchange.sendResponseHeaders(200, body.length);
            try (OutputStream response = exchange.getResponseBody()) {
                response.write(body);
            }
            answered.countDown();
        });
        server.start();
        out.println("http server on " + port);
        answered.await();
        server.stop(0);
        out.println("http server answered");
    }

    private static void keepRunning(PrintStream out) {
        TarvoService.addStopListener(() -> out.println("stop listener ran"));
        Runtime.getRuntime().addShutdownHook(new Thread(() -> out.println("shutdown hook ran")));
        Thread worker = new Thread(() -> {
            try {
                Thread.sleep(Long.MAX_VALUE);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }, "winjvm-worker");
        worker.start();
        out.println("running");
    }
}
