package com.tarvo.runtime.apps;

import com.tarvo.runtime.TarvoService;
import java.io.File;
import java.io.IOException;

/** A test application whose arguments are steps, run in order. */
public final class Scripted {
    private Scripted() {
    }

    public static void main(String[] args) throws IOException {
        for (String step : args) {
            int colon = step.indexOf(':');
            String name = colon < 0 ? step : step.substring(0, colon);
            final String arg = colon < 0 ? "" : step.substring(colon + 1);
            switch (name) {
                case "out": System.out.println(arg); break;
                case "childenv":
                    System.out.println("child gets " + arg + ": " + new ProcessBuilder().environment().containsKey(arg));
                    break;
                case "ready": System.out.println("ready: " + TarvoService.ready()); break;
                case "err": System.err.println(arg); break;
                // Byte by byte without a line end: what a buffered stream would keep back.
                case "outbytes": writeBytes(arg); break;
                case "byteshook":
                    Runtime.getRuntime().addShutdownHook(new Thread(() -> writeBytes(arg)));
                    break;
                case "hook": Runtime.getRuntime().addShutdownHook(new Thread(() -> System.out.println(arg))); break;
                case "errhook": Runtime.getRuntime().addShutdownHook(new Thread(() -> System.err.println(arg))); break;
                case "listener": TarvoService.addStopListener(() -> System.out.println(arg)); break;
                case "failinglistener":
                    TarvoService.addStopListener(() -> {
                        throw new IllegalStateException(arg);
                    });
                    break;
                case "removedlistener": {
                    Runnable r = () -> System.out.println(arg);
                    TarvoService.addStopListener(r);
                    if (!TarvoService.removeStopListener(r)) throw new AssertionError("not removed");
                    break;
                }
                case "flags":
                    System.out.println("isService=" + TarvoService.isService() + " isGuiLauncher="
                            + TarvoService.isGuiLauncher());
                    break;
                case "splash": System.out.println(splashState()); break;
                case "splashlater": {
                    long millis = Long.parseLong(arg);
                    new Thread(() -> {
                        sleep(millis);
                        System.out.println(splashState());
                    }).start();
                    break;
                }
                case "splashink": System.out.println(SplashInk.describe(arg)); break;
                case "threads": {
                    String[] counts = arg.split(":");
                    printFromThreads(Integer.parseInt(counts[0]), Integer.parseInt(counts[1]));
                    break;
                }
                case "touch": new File(arg).createNewFile(); break;
                case "block": startThread(Long.MAX_VALUE); break;
                case "live": startThread(Long.parseLong(arg)); break;
                case "exit": System.exit(Integer.parseInt(arg)); break;
                case "throw": throw new IllegalStateException(arg);
                default: throw new IllegalArgumentException("unknown step " + step);
            }
        }
    }

    private static void writeBytes(String text) {
        for (byte b : text.getBytes(java.nio.charset.StandardCharsets.UTF_8)) System.out.write(b);
    }

    /** Lines "out T I" and "err T I" from each of `threads` threads at once; returns when all are done. */
    private static void printFromThreads(int threads, int lines) {
        java.util.List<Thread> started = new java.util.ArrayList<>();
        for (int t = 0; t < threads; t++) {
            final int thread = t;
            Thread printer = new Thread(() -> {
                for (int i = 0; i < lines; i++) {
                    System.out.println("out " + thread + " " + i);
                    System.err.println("err " + thread + " " + i);
                }
            });
            started.add(printer);
            printer.start();
        }
        for (Thread printer : started) {
            try {
                printer.join();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    private static void startThread(long millis) {
        new Thread(() -> sleep(millis)).start();
    }

    private static void sleep(long millis) {
        try {
            Thread.sleep(millis);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    private static String splashState() {
        java.awt.SplashScreen splash = java.awt.SplashScreen.getSplashScreen();
        return "splash=" + (splash != null && splash.isVisible());
    }
}
