package com.tarvo.runtime;

import java.awt.Color;
import java.awt.Font;
import java.awt.FontMetrics;
import java.awt.Graphics2D;
import java.awt.GraphicsEnvironment;
import java.awt.RenderingHints;
import java.awt.SplashScreen;

/**
 * The two text lines the launcher's configuration puts on the splash screen. Kept apart
 * from WinLauncher so that a runtime without AWT only fails here, where it is caught.
 */
final class SplashText {
    static final int DEFAULT_FONT_SIZE = 12;
    static final String ELLIPSIS = "...";

    /** One line: its text, the left edge and baseline, colour, font size and widest extent. */
    static final class Line {
        final String text;
        final int x;
        final int y;
        final Color colour;
        final int fontSize;
        final int maxWidth;

        Line(String text, int x, int y, String colour, int fontSize, int maxWidth) {
            this.text = text == null ? "" : text;
            this.x = x;
            this.y = y;
            Color parsed = parseColour(colour);
            if (parsed == null && !this.text.isEmpty()) {
                System.err.println("tarvo-runtime: splash text colour '" + colour + "' is neither r,g,b nor #rrggbb; "
                        + "black is used");
            }
            if (parsed == null) parsed = Color.BLACK;
            this.colour = parsed;
            this.fontSize = fontSize > 0 ? fontSize : DEFAULT_FONT_SIZE;
            this.maxWidth = maxWidth;
        }
    }

    private SplashText() {
    }

    /** "r,g,b" with each part 0 to 255 (blanks allowed), "#rrggbb", or empty for black; else null. */
    static Color parseColour(String text) {
        String s = text == null ? "" : text.trim();
        if (s.isEmpty()) return Color.BLACK;
        try {
            if (s.startsWith("#")) {
                if (s.length() != 7) return null;
                return new Color(Integer.parseInt(s.substring(1), 16));
            }
            String[] parts = s.split(",", -1);
            if (parts.length != 3) return null;
            int[] rgb = new int[3];
            for (int i = 0; i < 3; i++) {
                rgb[i] = Integer.parseInt(parts[i].trim());
                if (rgb[i] < 0 || rgb[i] > 255) return null;
            }
            return new Color(rgb[0], rgb[1], rgb[2]);
        } catch (NumberFormatException e) {
            return null;
        }
    }

    /** Draws the line; an empty text draws nothing. */
    static void paint(Graphics2D g, Line line) {
        if (line.text.isEmpty()) return;
        g.setRenderingHint(RenderingHints.KEY_TEXT_ANTIALIASING, RenderingHints.VALUE_TEXT_ANTIALIAS_ON);
        g.setFont(new Font(Font.DIALOG, Font.PLAIN, line.fontSize));
        g.setColor(line.colour);
        g.drawString(fit(line.text, g.getFontMetrics(), line.maxWidth), line.x, line.y);
    }

    /** The text, or as much of it as fits into maxWidth followed by "..."; no limit when maxWidth <= 0. */
    static String fit(String text, FontMetrics metrics, int maxWidth) {
        if (maxWidth <= 0 || metrics.stringWidth(text) <= maxWidth) return text;
        for (int end = text.length() - 1; end > 0; end--) {
            if (Character.isHighSurrogate(text.charAt(end - 1))) continue;
            String cut = text.substring(0, end) + ELLIPSIS;
            if (metrics.stringWidth(cut) <= maxWidth) return cut;
        }
        return "";
    }

    /** Draws the two lines on the JVM's splash screen; false when there is none. */
    static boolean drawOnSplash(String text1, int x1, int y1, String colour1, int fontSize1, int maxWidth1,
            String text2, int x2, int y2, String colour2, int fontSize2, int maxWidth2) {
        SplashScreen splash = currentSplash();
        if (splash == null) return false;
        Line first = new Line(text1, x1, y1, colour1, fontSize1, maxWidth1);
        Line second = new Line(text2, x2, y2, colour2, fontSize2, maxWidth2);
        Graphics2D g = splash.createGraphics();
        try {
            paint(g, first);
            paint(g, second);
        } finally {
            g.dispose();
        }
        splash.update();
        return true;
    }

    static void close() {
        SplashScreen splash = currentSplash();
        if (splash != null) splash.close();
    }

    private static SplashScreen currentSplash() {
        if (GraphicsEnvironment.isHeadless()) return null;
        try {
            SplashScreen splash = SplashScreen.getSplashScreen();
            return splash != null && splash.isVisible() ? splash : null;
        } catch (UnsupportedOperationException e) {
            return null;
        } catch (IllegalStateException e) {
            return null;
        }
    }
}
