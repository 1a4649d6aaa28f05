package com.tarvo.runtime.apps;

import com.tarvo.runtime.WinLauncher;
import java.util.Arrays;

/**
 * Plays the launcher in a JVM started with -splash: the first fourteen arguments go to
 * initAwtSplashConfig, the rest to WinLauncher.main, in the launcher's order.
 */
public final class SplashThenLaunch {
    private SplashThenLaunch() {
    }

    public static void main(String[] args) throws Throwable {
        WinLauncher.initAwtSplashConfig(Boolean.parseBoolean(args[0]), Boolean.parseBoolean(args[1]), args[2],
                Integer.parseInt(args[3]), Integer.parseInt(args[4]), args[5], Integer.parseInt(args[6]),
                Integer.parseInt(args[7]), args[8], Integer.parseInt(args[9]), Integer.parseInt(args[10]), args[11],
                Integer.parseInt(args[12]), Integer.parseInt(args[13]));
        WinLauncher.main(Arrays.copyOfRange(args, 14, args.length));
    }
}
