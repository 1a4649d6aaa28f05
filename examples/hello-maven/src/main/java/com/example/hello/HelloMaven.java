package com.example.hello;

/**
 * Works until the service stops it: the launcher's Java side ends the JVM on a stop
 * request, and the shutdown hook says goodbye.
 */
public final class HelloMaven {
    private HelloMaven() {
    }

    public static void main(String[] args) throws InterruptedException {
        System.out.println("hello " + String.join(" ", args));
        Runtime.getRuntime().addShutdownHook(new Thread(() -> System.out.println("goodbye from the shutdown hook")));
        for (int tick = 1; ; tick++) {
            System.out.println("working, tick " + tick);
            Thread.sleep(300);
        }
    }
}
