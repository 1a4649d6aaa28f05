package com.tarvo.runtime;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.Color;
import java.awt.Graphics2D;
import java.awt.image.BufferedImage;
import java.nio.file.Path;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The splash text on a real splash screen: a child JVM started with -splash on a virtual display. */
class SplashScreenTest {
    private static VirtualDisplay display;
    @TempDir
    static Path dir;
    private static Path image;

    @BeforeAll
    static void startDisplay() throws Exception {
        display = new VirtualDisplay();
        image = dir.resolve("splash.png");
        BufferedImage picture = new BufferedImage(320, 120, BufferedImage.TYPE_INT_RGB);
        Graphics2D g = picture.createGraphics();
        g.setColor(Color.WHITE);
        g.fillRect(0, 0, 320, 120);
        g.dispose();
        ImageIO.write(picture, "png", image.toFile());
    }

    @AfterAll
    static void stopDisplay() throws Exception {
        if (display != null) display.close();
    }

    /** Line 1 from the arguments, line 2 "version 3.0" in green, as the launcher passes them. */
    private static ChildJvm.Spec withSplash(String enabled, String closeAfterMain, String text1, String colour1,
            String... steps) {
        return ChildJvm.spec()
                .option("-splash:" + image)
                .option("-Djava.awt.headless=false")
                .option("--add-opens=java.desktop/java.awt=ALL-UNNAMED")
                .env("DISPLAY", display.name)
                .entry("com.tarvo.runtime.apps.SplashThenLaunch", enabled, closeAfterMain, text1, "20", "50", colour1,
                        "20", "0", "version 3.0", "20", "100", "0,160,0", "12", "500")
                .app(steps);
    }

    private static int[] box(String line) {
        String[] parts = line.substring("ink=".length(), line.indexOf(' ')).split(",");
        int[] box = new int[4];
        for (int i = 0; i < 4; i++) box[i] = Integer.parseInt(parts[i]);
        return box;
    }

    @Test
    void bothLinesAreDrawnWhereAndHowTheSettingsSay() throws Exception {
        ChildJvm.Spec spec = withSplash("true", "false", "HHHH", "0,0,200", "splash", "splashink:0,0,200",
                "splashink:0,160,0");
        try (ChildJvm child = spec.start()) {
            assertEquals(0, child.exitCode(), child.describe());
            String[] lines = ChildJvm.lines(child.out()).split("\n");
            assertEquals("splash=true", lines[0], child.describe());
            int[] all = box(lines[1]);
            assertTrue(lines[1].endsWith("colour=true"), lines[1]);
            assertTrue(lines[2].endsWith("colour=true"), lines[2]);
            assertTrue(all[0] >= 18 && all[0] <= 24, "left edge " + lines[1]);
            assertTrue(all[1] >= 30 && all[1] <= 40, "top of a 20-point H above the baseline 50: " + lines[1]);
            assertTrue(all[3] >= 97 && all[3] <= 103, "bottom near line 2's baseline 100: " + lines[1]);
            assertEquals("", child.err());
        }
    }

    @Test
    void disabledOrEmptyLinesDrawNothing() throws Exception {
        try (ChildJvm child = withSplash("false", "false", "HHHH", "0,0,200", "splashink:0,0,200").start()) {
            assertEquals(0, child.exitCode(), child.describe());
            assertEquals("ink=none\n", ChildJvm.lines(child.out()));
        }
    }

    @Test
    void closeAfterMainClosesTheSplashScreenWhenTheApplicationsMainReturns() throws Exception {
        for (String close : new String[] {"true", "false"}) {
            try (ChildJvm child = withSplash("true", close, "x", "", "splash", "splashlater:1500").start()) {
                assertEquals(0, child.exitCode(), child.describe());
                assertEquals("splash=true\nsplash=" + !Boolean.parseBoolean(close) + "\n",
                        ChildJvm.lines(child.out()), "closeAfterMain " + close);
            }
        }
    }

    @Test
    void anUnreadableColourIsReportedAndBlackIsUsed() throws Exception {
        try (ChildJvm child = withSplash("true", "false", "HHHH", "blue", "splashink:0,0,0").start()) {
            assertEquals(0, child.exitCode(), child.describe());
            assertTrue(ChildJvm.lines(child.out()).endsWith(" colour=true\n"), child.describe());
            assertEquals("tarvo-runtime: splash text colour 'blue' is neither r,g,b nor #rrggbb; black is used\n",
                    ChildJvm.lines(child.err()));
        }
    }
}
