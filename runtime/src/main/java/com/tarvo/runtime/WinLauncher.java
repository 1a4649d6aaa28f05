package com.tarvo.runtime;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;

/**
 * The class the Tarvo launcher calls in the JVM it created. {@link #main} receives five
 * launcher settings followed by the application's arguments:
 * <ol>
 * <li>"true" for a GUI launcher, otherwise "false";</li>
 * <li>the application's main class;</li>
 * <li>the file that receives System.err (empty: not redirected);</li>
 * <li>the file that receives System.out (empty: not redirected);</li>
 * <li>"true" to append to those files, "false" to start them empty.</li>
 * </ol>
 * It redirects the streams, starts the service's stop watcher when this JVM is the
 * service's process, and calls the application's {@code main} on the calling thread.
 */
public final class WinLauncher {
    private static volatile boolean closeSplashAfterMain;

    private WinLauncher() {
    }

    public static void main(String[] args) throws Throwable {
        TarvoService.takeReadyToken();
        LauncherSettings settings = LauncherSettings.parse(args);
        TarvoService.guiLauncher = settings.guiLauncher;
        Redirects.apply(settings);
        if (TarvoService.isService()) StopWatcher.start();
        Method main = findMain(settings.mainClass);
        try {
            main.invoke(null, (Object) settings.applicationArguments);
        } catch (InvocationTargetException e) {
            // The application's own exception, not the reflection wrapper around it.
            throw e.getCause();
        }
        if (closeSplashAfterMain) closeSplash();
    }

    /**
     * Draws the configuration's two text lines on the splash screen, when the JVM shows one
     * (a -splash: option or a SplashScreen-Image manifest entry); otherwise does nothing.
     *
     * @param enabled false draws nothing (the launcher always passes true)
     * @param closeAfterMain true closes the splash screen when the application's main returns
     * @param text1 the first line's text; empty draws no first line
     * @param x1 its left edge, in pixels from the image's left edge
     * @param y1 its baseline, in pixels from the image's top edge
     * @param colour1 its colour: "r,g,b" (0-255 each) or "#rrggbb"; empty is black
     * @param fontSize1 its font size in points; 0 or less gives 12
     * @param maxWidth1 its widest extent in pixels, a longer text is cut and ends in "..."; 0 or less: no limit
     */
    public static void initAwtSplashConfig(boolean enabled, boolean closeAfterMain, String text1, int x1, int y1,
            String colour1, int fontSize1, int maxWidth1, String text2, int x2, int y2, String colour2,
            int fontSize2, int maxWidth2) {
        closeSplashAfterMain = closeAfterMain;
        if (!enabled) return;
        // No type of java.awt appears in this class: a runtime without AWT fails inside
        // SplashText, with a LinkageError caught here.
        try {
            SplashText.drawOnSplash(text1, x1, y1, colour1, fontSize1, maxWidth1, text2, x2, y2, colour2, fontSize2,
                    maxWidth2);
        } catch (LinkageError e) {
            // A runtime without AWT has no splash screen to draw on.
        } catch (RuntimeException e) {
            // The launcher does not look for exceptions here; a splash problem must not stop the start.
            System.err.println("tarvo-runtime: the splash text was not drawn: " + e);
        }
    }

    private static void closeSplash() {
        try {
            SplashText.close();
        } catch (LinkageError e) {
            // No AWT, no splash screen.
        } catch (IllegalStateException e) {
            // Already closed.
        }
    }

    /** The application's public static void main(String[]), loaded through the context class loader. */
    static Method findMain(String className) throws ClassNotFoundException, NoSuchMethodException {
        if (className.isEmpty()) {
            throw new IllegalArgumentException("No main class is configured: the launcher's second setting is empty");
        }
        ClassLoader loader = Thread.currentThread().getContextClassLoader();
        if (loader == null) loader = ClassLoader.getSystemClassLoader();
        Class<?> cls;
        try {
            cls = Class.forName(className, false, loader);
        } catch (ClassNotFoundException e) {
            throw new ClassNotFoundException("The main class " + className + " was not found on the class path "
                    + describeClassPath());
        }
        String problem;
        try {
            Method main = cls.getMethod("main", String[].class);
            if (!Modifier.isStatic(main.getModifiers())) {
                problem = "its main(String[]) is not static";
            } else if (main.getReturnType() != void.class) {
                problem = "its main(String[]) does not return void";
            } else {
                makeAccessible(main);
                return main;
            }
        } catch (NoSuchMethodException e) {
            problem = hasDeclaredMain(cls) ? "its main(String[]) is not public" : "it has no main(String[])";
        }
        throw new NoSuchMethodException("The main class " + className
                + " has no public static void main(String[]) method: " + problem);
    }

    /** As with the java command, a main class need not be public itself. */
    private static void makeAccessible(Method main) {
        try {
            main.setAccessible(true);
        } catch (RuntimeException e) {
            // A module that does not open the class's package: only a public class is callable,
            // which needs no help.
        }
    }

    private static boolean hasDeclaredMain(Class<?> cls) {
        try {
            cls.getDeclaredMethod("main", String[].class);
            return true;
        } catch (NoSuchMethodException e) {
            return false;
        }
    }

    private static String describeClassPath() {
        String classPath = System.getProperty("java.class.path", "");
        return classPath.isEmpty() ? "(the class path is empty)" : classPath;
    }
}
