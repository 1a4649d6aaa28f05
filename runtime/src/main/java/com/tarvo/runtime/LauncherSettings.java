package com.tarvo.runtime;

import java.util.Arrays;

/** The five settings the native launcher puts in front of the application's arguments. */
final class LauncherSettings {
    static final int COUNT = 5;

    final boolean guiLauncher;
    final String mainClass;
    final String errorFile;
    final String outputFile;
    final boolean append;
    final String[] applicationArguments;

    private LauncherSettings(String[] args) {
        guiLauncher = Boolean.parseBoolean(args[0]);
        mainClass = nonNull(args[1]).replace('/', '.');
        errorFile = nonNull(args[2]);
        outputFile = nonNull(args[3]);
        append = Boolean.parseBoolean(args[4]);
        applicationArguments = Arrays.copyOfRange(args, COUNT, args.length);
    }

    static LauncherSettings parse(String[] args) {
        int count = args == null ? 0 : args.length;
        if (count < COUNT) throw new IllegalArgumentException(tooFewMessage(count));
        return new LauncherSettings(args);
    }

    /** The stand-in JVM of the launcher's tests throws the same text; keep the two alike. */
    static String tooFewMessage(int count) {
        return "WinLauncher expects 5 launcher settings (GUI flag, main class, error file, output file, "
                + "append flag) before the application's arguments, but got " + count + " argument(s)";
    }

    private static String nonNull(String s) {
        return s == null ? "" : s;
    }
}
