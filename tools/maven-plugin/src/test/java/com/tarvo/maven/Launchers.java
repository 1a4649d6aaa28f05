package com.tarvo.maven;

import java.util.Arrays;

/** Small PE images shaped like the generic launcher: headers, one section, nothing behind it. */
final class Launchers {
    private Launchers() {}

    static final int PE = 128;
    static final int SECTION_TABLE = PE + 24 + 240;  // PE32+ optional header
    static final int RAW_OFFSET = 1024, RAW_SIZE = 512;

    static void put(byte[] image, int at, long value, int bytes) {
        for (int i = 0; i < bytes; i++) image[at + i] = (byte) (value >>> (8 * i));
    }

    /** An unsigned PE32+ image whose one section's raw data ends the file. */
    static byte[] image() {
        byte[] image = new byte[RAW_OFFSET + RAW_SIZE];
        image[0] = 'M';
        image[1] = 'Z';
        put(image, 60, PE, 4);
        image[PE] = 'P';
        image[PE + 1] = 'E';
        put(image, PE + 6, 1, 2);
        put(image, PE + 20, 240, 2);
        put(image, PE + 24, 0x20b, 2);
        put(image, SECTION_TABLE + 16, RAW_SIZE, 4);
        put(image, SECTION_TABLE + 20, RAW_OFFSET, 4);
        return image;
    }

    static byte[] withBlock(byte[] tail) {
        byte[] image = image();
        byte[] out = Arrays.copyOf(image, image.length + tail.length);
        System.arraycopy(tail, 0, out, image.length, tail.length);
        return out;
    }
}
