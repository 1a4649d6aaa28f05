package com.tarvo.runtime;

import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;

/**
 * What an application can ask of the runtime while it runs under the Tarvo launcher.
 *
 * <p>When the application runs as a Windows service, stopping the service makes the runtime
 * run the registered stop listeners, in the order they were added, on a thread of its own,
 * and then call {@code System.exit(0)}, so that the application's shutdown hooks run after
 * the listeners. A listener that throws is reported on {@code System.err}; the next one still
 * runs. Listeners are not run when the application ends by itself or calls
 * {@code System.exit}.
 */
public final class TarvoService {
    static final String IS_SERVICE_PROPERTY = "tarvo.isService";

    private static final List<Runnable> stopListeners = new CopyOnWriteArrayList<Runnable>();
    static volatile boolean guiLauncher;

    private TarvoService() {
    }

    /** True when this JVM is the service's process, started by the Windows service manager. */
    public static boolean isService() {
        return Boolean.parseBoolean(System.getProperty(IS_SERVICE_PROPERTY));
    }

    /** True when a GUI (windowed) launcher started the application, which then has no console. */
    public static boolean isGuiLauncher() {
        return guiLauncher;
    }

    /** Adds a listener to run when the service is stopped, before the shutdown hooks. */
    public static void addStopListener(Runnable listener) {
        if (listener == null) throw new NullPointerException("listener");
        stopListeners.add(listener);
    }

    /** Removes one registration of the listener; false when it was not registered. */
    public static boolean removeStopListener(Runnable listener) {
        return stopListeners.remove(listener);
    }

    static void runStopListeners() {
        for (Runnable listener : stopListeners) {
            try {
                listener.run();
            } catch (Throwable t) {
                System.err.println("tarvo-runtime: stop listener " + listener + " failed:");
                t.printStackTrace();
            }
        }
    }
}
