package com.zandorium.runtime.launcher;

/** The installer flavor's first-run hook: ends the run before main when app.firstRun is "stop". */
public final class FirstRun {
    private FirstRun() {
    }

    public static boolean firstRun() {
        System.out.println("firstRun");
        return !"stop".equals(System.getProperty("app.firstRun"));
    }
}
