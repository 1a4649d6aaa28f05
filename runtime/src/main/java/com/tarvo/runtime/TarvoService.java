package com.tarvo.runtime;

import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.lang.reflect.Field;
import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.Map;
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
    static final String READY_TOKEN_VARIABLE = "TARVO_READY_TOKEN";
    static final String READY_LINE_PREFIX = "tarvo-ready ";
    private static final int READY_TOKEN_LENGTH = 32;

    private static final List<Runnable> stopListeners = new CopyOnWriteArrayList<Runnable>();
    static volatile boolean guiLauncher;
    private static boolean readySent;
    private static volatile String readyToken;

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

    /**
     * Tells the service that the application is ready to serve, for a service that waits for
     * it ({@code ready = "signal"}): the service reports running from then on, and services
     * that depend on it start. The line goes to the process's own standard output, which only
     * the service reads, whatever {@code System.out} was redirected to.
     *
     * @return false, having done nothing, when no service waits for this call (the
     *     application does not run as such a service, or could not tell it)
     */
    public static synchronized boolean ready() {
        if (readySent) return true;
        String token = readyToken != null ? readyToken : System.getenv(READY_TOKEN_VARIABLE);
        if (token == null) return false;
        try {
            // Not closed: that would close the process's standard output.
            writeReadyLine(new FileOutputStream(FileDescriptor.out), token);
        } catch (IOException | IllegalArgumentException e) {
            System.err.println("tarvo-runtime: the service could not be told that the application is ready: " + e);
            return false;
        }
        readySent = true;
        return true;
    }

    /**
     * Keeps the service's token for {@link #ready()} and, where the Java runtime allows it,
     * removes it from the environment that processes started by the application inherit, so
     * that they cannot signal readiness in the application's place. Java 16 and later keep
     * the environment's maps closed unless the JVM runs with
     * {@code --add-opens java.base/java.lang=ALL-UNNAMED}; there the children still inherit it.
     *
     * @return true when the processes the application starts no longer get the variable
     */
    static boolean takeReadyToken() {
        String token = System.getenv(READY_TOKEN_VARIABLE);
        if (token == null) return true;
        readyToken = token;
        return removeFromChildEnvironment(READY_TOKEN_VARIABLE);
    }

    /** Removes a variable from the maps ProcessBuilder and Runtime.exec copy for new processes. */
    static boolean removeFromChildEnvironment(String name) {
        try {
            if (!javaLangOpen()) return false;
            Class<?> environment = Class.forName("java.lang.ProcessEnvironment");
            // Every platform has theEnvironment; Windows also a case-insensitive copy.
            for (String fieldName : new String[] {"theEnvironment", "theCaseInsensitiveEnvironment"}) {
                Field field;
                try {
                    field = environment.getDeclaredField(fieldName);
                } catch (NoSuchFieldException e) {
                    continue;
                }
                field.setAccessible(true);
                Object map = field.get(null);
                if (map instanceof Map) ((Map<?, ?>) map).keySet().removeIf(key -> name.equals(String.valueOf(key)));
            }
        } catch (ReflectiveOperationException | RuntimeException e) {
            return false;
        }
        return !new ProcessBuilder().environment().containsKey(name);
    }

    /**
     * Whether this class may reach into java.lang: always before Java 9; later only when the
     * JVM opened it, since Java 9 to 15 would warn about the access on standard error.
     */
    private static boolean javaLangOpen() throws ReflectiveOperationException {
        Class<?> module;
        try {
            module = Class.forName("java.lang.Module");
        } catch (ClassNotFoundException e) {
            return true;
        }
        java.lang.reflect.Method getModule = Class.class.getMethod("getModule");
        Object base = getModule.invoke(Object.class), self = getModule.invoke(TarvoService.class);
        return (Boolean) module.getMethod("isOpen", String.class, module).invoke(base, "java.lang", self);
    }

    /**
     * Tells the service's watchdog ({@code watchdog} in the service's settings) that the
     * application is alive. Once called, the application must call it again at least as often
     * as the watchdog's period, or the service restarts it as it would after failed health
     * checks. The call costs microseconds and never waits for the service: the line goes out
     * on a thread of the runtime, on the process's own standard output.
     *
     * @return false, having done nothing, when no watchdog watches this process (the
     *     application does not run as such a service)
     */
    public static boolean alive() {
        AliveLine line = AliveLine.get();
        if (line == null) return false;
        line.call();
        return true;
    }

    /** Whether a token has the form the service makes: 32 lower-case hexadecimal digits. */
    static boolean isServiceToken(String token) {
        return token.length() == READY_TOKEN_LENGTH && token.matches("[0-9a-f]+");
    }

    /** Writes the line the service waits for; refuses a token the service would not have made. */
    static void writeReadyLine(OutputStream out, String token) throws IOException {
        if (!isServiceToken(token))
            throw new IllegalArgumentException(READY_TOKEN_VARIABLE + " holds no token of the service");
        out.write((READY_LINE_PREFIX + token + "\r\n").getBytes(StandardCharsets.US_ASCII));
        out.flush();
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
