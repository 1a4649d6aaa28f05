package com.example.myapp;

import java.io.IOException;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;

/**
 * The application of the quick start: a plain Java server that knows nothing of Tarvo.
 * It answers every connection on port 8080 (or the port its last argument names) and says
 * goodbye from a shutdown hook, which runs when the service stops.
 */
public final class Main {
    private Main() {
    }

    public static void main(String[] args) throws IOException {
        int port = args.length > 0 && args[args.length - 1].matches("[0-9]{1,5}") ? Integer.parseInt(args[args.length - 1]) : 8080;
        ServerSocket server = new ServerSocket(port, 50, InetAddress.getByName("127.0.0.1"));
        Runtime.getRuntime().addShutdownHook(new Thread(() -> System.out.println("myapp: goodbye")));
        System.out.println("myapp: listening on " + server.getLocalPort());
        for (;;) {
            try (Socket client = server.accept(); OutputStream out = client.getOutputStream()) {
                out.write("hello from myapp\n".getBytes(StandardCharsets.UTF_8));
            }
        }
    }
}
