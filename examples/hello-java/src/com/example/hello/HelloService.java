package com.example.hello;

import com.tarvo.runtime.TarvoService;
import java.util.concurrent.CountDownLatch;

/**
 * A tiny server for the demo: it works until the service is stopped, then finishes its
 * work in the stop listener and says goodbye from a shutdown hook.
 */
public final class HelloService {
    private HelloService() {
    }

    public static void main(String[] args) throws InterruptedException {
        String name = args.length > 0 ? String.join(" ", args) : "world";
        CountDownLatch stopped = new CountDownLatch(1);
        System.out.println("hello, " + name + " (service: " + TarvoService.isService() + ")");
        System.err.println("errors of the hello service go here");
        TarvoService.addStopListener(() -> {
            System.out.println("stop requested: finishing the work in hand");
            stopped.countDown();
        });
        Runtime.getRuntime().addShutdownHook(new Thread(() -> System.out.println("goodbye from the shutdown hook")));
        Thread worker = new Thread(() -> {
            for (int tick = 1; stopped.getCount() > 0; tick++) {
                System.out.println("working, tick " + tick);
                try {
                    Thread.sleep(300);
                } catch (InterruptedException e) {
                    return;
                }
            }
        }, "hello-worker");
        worker.start();
    }
}
