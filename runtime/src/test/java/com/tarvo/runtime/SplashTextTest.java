package com.tarvo.runtime;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.Color;
import java.awt.Font;
import java.awt.FontMetrics;
import java.awt.Graphics2D;
import java.awt.image.BufferedImage;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/** The splash text lines, drawn on an image as they would be on the splash screen. */
class SplashTextTest {
    private static final int WHITE = 0xFFFFFF;

    /** The box around every pixel that is not white, or null when all are. */
    private static int[] inked(BufferedImage image) {
        int[] box = null;
        for (int y = 0; y < image.getHeight(); y++) {
            for (int x = 0; x < image.getWidth(); x++) {
                if ((image.getRGB(x, y) & 0xFFFFFF) == WHITE) continue;
                if (box == null) box = new int[] {x, y, x, y};
                box[0] = Math.min(box[0], x);
                box[1] = Math.min(box[1], y);
                box[2] = Math.max(box[2], x);
                box[3] = Math.max(box[3], y);
            }
        }
        return box;
    }

    private static BufferedImage draw(SplashText.Line line) {
        BufferedImage image = new BufferedImage(400, 120, BufferedImage.TYPE_INT_RGB);
        Graphics2D g = image.createGraphics();
        g.setColor(Color.WHITE);
        g.fillRect(0, 0, 400, 120);
        SplashText.paint(g, line);
        g.dispose();
        return image;
    }

    @Test
    void theTextStartsAtXWithItsBaselineAtYInItsColour() {
        BufferedImage image = draw(new SplashText.Line("HHHH", 30, 60, "200,0,0", 20, 0));
        int[] box = inked(image);
        assertTrue(box[0] >= 30 && box[0] <= 34, "left edge " + box[0]);
        assertTrue(box[3] <= 60 && box[3] >= 56, "bottom " + box[3]);
        assertTrue(60 - box[1] >= 10 && 60 - box[1] <= 20, "height of a 20-point H: " + (60 - box[1]));
        boolean pureColourSeen = false;
        for (int y = box[1]; y <= box[3]; y++) {
            for (int x = box[0]; x <= box[2]; x++) {
                int rgb = image.getRGB(x, y) & 0xFFFFFF;
                pureColourSeen |= rgb == 0xC80000;
                int r = rgb >> 16;
                int g = (rgb >> 8) & 0xFF;
                int b = rgb & 0xFF;
                // Edges blend the colour with the white background.
                assertTrue(g == b && r >= g, "only red blended with white, found " + Integer.toHexString(rgb));
            }
        }
        assertTrue(pureColourSeen);
    }

    @Test
    void aLargerFontDrawsLargerText() {
        int small = inked(draw(new SplashText.Line("HHHH", 10, 100, "0,0,0", 10, 0)))[2];
        int large = inked(draw(new SplashText.Line("HHHH", 10, 100, "0,0,0", 30, 0)))[2];
        int fallback = inked(draw(new SplashText.Line("HHHH", 10, 100, "0,0,0", 0, 0)))[2];
        assertTrue(large > 2 * small - 10, small + " vs " + large);
        int twelve = inked(draw(new SplashText.Line("HHHH", 10, 100, "0,0,0", 12, 0)))[2];
        assertEquals(twelve, fallback);
    }

    @Test
    void aTextWiderThanItsWidthIsCutWithAnEllipsis() {
        String text = "version 3.0 of the quendro server, built on a long winter night";
        int[] box = inked(draw(new SplashText.Line(text, 20, 60, "0,0,0", 12, 150)));
        assertTrue(box[2] < 20 + 150, "right edge " + box[2]);
        int[] whole = inked(draw(new SplashText.Line(text, 20, 60, "0,0,0", 12, 0)));
        assertTrue(whole[2] > 20 + 150, "right edge without limit " + whole[2]);

        BufferedImage image = new BufferedImage(1, 1, BufferedImage.TYPE_INT_RGB);
        FontMetrics metrics = image.createGraphics().getFontMetrics(new Font(Font.DIALOG, Font.PLAIN, 12));
        String cut = SplashText.fit(text, metrics, 150);
        assertTrue(cut.endsWith("...") && text.startsWith(cut.substring(0, cut.length() - 3)), cut);
        assertTrue(metrics.stringWidth(cut) <= 150);
        assertTrue(metrics.stringWidth(text.substring(0, cut.length() - 2) + "...") > 150, "cut too early: " + cut);
        assertEquals("", SplashText.fit(text, metrics, 3));
        assertEquals("v1", SplashText.fit("v1", metrics, 150));
    }

    @Test
    void anEmptyTextDrawsNothing() {
        assertNull(inked(draw(new SplashText.Line("", 20, 60, "0,0,0", 12, 0))));
        assertNull(inked(draw(new SplashText.Line(null, 20, 60, "0,0,0", 12, 0))));
    }

    @ParameterizedTest(name = "''{0}''")
    @CsvSource({
        "'0,0,0', 000000",
        "'255,128,1', ff8001",
        "' 10 , 20 , 30 ', 0a141e",
        "#00ff7f, 00ff7f",
        "'', 000000",
    })
    void colours(String text, String rgb) {
        assertEquals(Integer.parseInt(rgb, 16), SplashText.parseColour(text).getRGB() & 0xFFFFFF);
    }

    @ParameterizedTest(name = "''{0}''")
    @ValueSource(strings = {"256,0,0", "-1,0,0", "1,2", "1,2,3,4", "red", "#fff", "#gg0000", "1,,2", "0x10,0,0"})
    void coloursThatAreRefused(String text) {
        assertNull(SplashText.parseColour(text));
    }

    @Test
    void aBadColourIsReportedOnlyForALineThatIsDrawn() throws Exception {
        java.io.PrintStream saved = System.err;
        java.io.ByteArrayOutputStream captured = new java.io.ByteArrayOutputStream();
        System.setErr(new java.io.PrintStream(captured, true, "UTF-8"));
        try {
            assertEquals(Color.BLACK, new SplashText.Line("", 0, 0, "1,2", 0, 0).colour);
            assertEquals("", captured.toString("UTF-8"));
            assertEquals(Color.BLACK, new SplashText.Line("v3", 0, 0, "1,2", 0, 0).colour);
            assertEquals("tarvo-runtime: splash text colour '1,2' is neither r,g,b nor #rrggbb; black is used"
                    + System.lineSeparator(), captured.toString("UTF-8"));
        } finally {
            System.setErr(saved);
        }
    }

    @Test
    void withoutASplashScreenTheSettingsDrawNothingAndThrowNothing() {
        // This JVM is headless and has no splash screen.
        assertFalse(SplashText.drawOnSplash("line one", 20, 20, "0,0,0", 8, 500, "version 3.0", 20, 40, "0,0,0", 8,
                500));
        WinLauncher.initAwtSplashConfig(true, true, "line one", 20, 20, "0,0,0", 8, 500, "version 3.0", 20, 40,
                "0,0,0", 8, 500);
        WinLauncher.initAwtSplashConfig(true, false, "", 0, 0, "", 0, 0, "", 0, 0, "", 0, 0);
    }
}
