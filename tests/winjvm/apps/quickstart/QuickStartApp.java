package quickstart;

import java.io.IOException;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * The newcomer's jar of the quick-start test: a plain server that knows nothing of Tarvo.
 * It answers every connection on a loopback port of its choosing, says which in its
 * output, and says goodbye from a shutdown hook. (The loopback address by name: Wine lacks
 * what InetAddress.getLoopbackAddress() needs of iphlpapi.dll.)
 */
public final class QuickStartApp {
    private QuickStartApp() {
    }

    public static void main(String[] args) throws IOException {
        ServerSocket server = new ServerSocket(0, 50, InetAddress.getByName("127.0.0.1"));
        Runtime.getRuntime().addShutdownHook(new Thread(() -> System.out.println("quickstart: shutdown hook ran")));
        System.out.println("quickstart: listening on " + server.getLocalPort() + ", arguments " + Arrays.toString(args));
        for (;;) {
            try (Socket client = server.accept(); OutputStream out = client.getOutputStream()) {
                out.write("hello from myapp\n".getBytes(StandardCharsets.UTF_8));
            }
        }
    }
}
