package com.tarvo.runtime.apps;

import java.awt.SplashScreen;
import java.awt.image.BufferedImage;
import java.lang.reflect.Field;

/**
 * What has been drawn on the splash screen: SplashScreen keeps its overlay in a private
 * image, read here (the JVM runs with --add-opens java.desktop/java.awt=ALL-UNNAMED).
 */
final class SplashInk {
    private SplashInk() {
    }

    /** "ink=none" or "ink=left,top,right,bottom colour=true|false" for colour "r,g,b". */
    static String describe(String colour) {
        SplashScreen splash = SplashScreen.getSplashScreen();
        if (splash == null) return "no splash";
        BufferedImage image;
        try {
            Field field = SplashScreen.class.getDeclaredField("image");
            field.setAccessible(true);
            image = (BufferedImage) field.get(splash);
        } catch (ReflectiveOperationException e) {
            return "overlay unreadable: " + e;
        }
        if (image == null) return "ink=none";
        String[] parts = colour.split(",");
        int wanted = (Integer.parseInt(parts[0]) << 16) | (Integer.parseInt(parts[1]) << 8) | Integer.parseInt(parts[2]);
        int[] box = null;
        boolean colourSeen = false;
        for (int y = 0; y < image.getHeight(); y++) {
            for (int x = 0; x < image.getWidth(); x++) {
                int argb = image.getRGB(x, y);
                if ((argb >>> 24) == 0) continue;
                colourSeen |= (argb >>> 24) == 0xFF && (argb & 0xFFFFFF) == wanted;
                if (box == null) box = new int[] {x, y, x, y};
                box[0] = Math.min(box[0], x);
                box[1] = Math.min(box[1], y);
                box[2] = Math.max(box[2], x);
                box[3] = Math.max(box[3], y);
            }
        }
        if (box == null) return "ink=none";
        return "ink=" + box[0] + "," + box[1] + "," + box[2] + "," + box[3] + " colour=" + colourSeen;
    }
}
