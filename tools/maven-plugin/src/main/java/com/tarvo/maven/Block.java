package com.tarvo.maven;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.AbstractMap;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;

/**
 * The configuration block behind the launcher's last PE section and the included files
 * behind it, written and read exactly as tarvo-pack does. String records hold Latin-1
 * text (one char per byte), messages UTF-16.
 */
final class Block {
    static final int MAGIC = 0xE8E413D5;
    static final int VERSION = 1;
    static final int WRITER_ID = 0x4F565254;
    static final int LENGTH_OFFSET = 12;
    static final int FILE_MASK = 0xA5;

    static final class Message {
        final int key;
        final String text;

        Message(int key, String text) {
            this.key = key;
            this.text = text;
        }
    }

    static final class Language {
        final String code;
        final List<Message> messages = new ArrayList<>();

        Language(String code) { this.code = code; }
    }

    static final class IncludedFile {
        final String name;
        final byte[] content;

        IncludedFile(String name, byte[] content) {
            this.name = name;
            this.content = content;
        }
    }

    /** A launcher that cannot take a block, or a packed one that cannot be read. */
    static final class Refused extends Exception {
        Refused(String reason) { super(reason); }
    }

    final List<Map.Entry<Integer, String>> strings = new ArrayList<>();
    final List<Message> messages = new ArrayList<>();
    final List<Language> languages = new ArrayList<>();
    final List<IncludedFile> files = new ArrayList<>();

    void putString(int key, String value) { strings.add(new AbstractMap.SimpleImmutableEntry<>(key, value)); }

    // ---- writing ----

    private static void putLE(ByteArrayOutputStream out, long value, int bytes) {
        for (int i = 0; i < bytes; i++) out.write((int) (value >>> (8 * i)) & 0xFF);
    }

    private static void putMessages(ByteArrayOutputStream out, List<Message> messages) {
        putLE(out, messages.size(), 4);
        for (Message m : messages) {
            putLE(out, m.key, 4);
            putLE(out, m.text.length() * 2L, 4);
            for (char unit : m.text.toCharArray()) putLE(out, unit, 2);
        }
    }

    private boolean hasStringKey(int key) {
        for (Map.Entry<Integer, String> s : strings)
            if (s.getKey() == key) return true;
        return false;
    }

    /** The block followed by the included files. */
    byte[] serialize() throws Refused {
        List<Map.Entry<Integer, String>> all = new ArrayList<>(strings);
        if (!files.isEmpty()) {
            int count = SettingsTable.key("IncludedFileCount");
            int names = SettingsTable.key("IncludedFileNames");
            if (!hasStringKey(count)) all.add(new AbstractMap.SimpleImmutableEntry<>(count, Integer.toString(files.size())));
            if (!hasStringKey(names)) {
                StringBuilder joined = new StringBuilder();
                for (IncludedFile f : files) {
                    if (f.name.isEmpty() || f.name.indexOf(';') >= 0)
                        throw new Refused("included file name \"" + f.name + "\" is empty or contains \";\"");
                    joined.append(joined.length() == 0 ? "" : ";").append(f.name);
                }
                all.add(new AbstractMap.SimpleImmutableEntry<>(names, joined.toString()));
            }
        }
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        putLE(out, MAGIC, 4);
        putLE(out, VERSION, 4);
        putLE(out, WRITER_ID, 4);
        putLE(out, 0, 8);  // the block's length, filled in below
        putLE(out, all.size(), 4);
        for (Map.Entry<Integer, String> s : all) {
            byte[] value = s.getValue().getBytes(StandardCharsets.ISO_8859_1);
            putLE(out, s.getKey(), 4);
            putLE(out, value.length, 4);
            out.write(value, 0, value.length);
        }
        putMessages(out, messages);
        putLE(out, languages.size(), 4);
        for (Language section : languages) {
            byte[] code = section.code.getBytes(StandardCharsets.ISO_8859_1);
            putLE(out, code.length, 4);
            out.write(code, 0, code.length);
            putMessages(out, section.messages);
        }
        byte[] block = out.toByteArray();
        long length = block.length - LENGTH_OFFSET;
        for (int i = 0; i < 8; i++) block[LENGTH_OFFSET + i] = (byte) (length >>> (8 * i));
        ByteArrayOutputStream whole = new ByteArrayOutputStream();
        whole.write(block, 0, block.length);
        for (IncludedFile file : files) {
            putLE(whole, file.content.length, 8);
            for (byte b : file.content) whole.write((b ^ FILE_MASK) & 0xFF);
        }
        return whole.toByteArray();
    }

    private static long getLE(byte[] in, long at, int bytes) {
        long value = 0;
        for (int i = 0; i < bytes; i++) value |= (in[(int) at + i] & 0xFFL) << (8 * i);
        return value;
    }

    /** Where the launcher looks for its block: behind the raw data of the last section header. */
    static long blockStart(byte[] image) throws Refused {
        if (image.length < 64 || image[0] != 'M' || image[1] != 'Z') throw new Refused("not a PE file: no MZ header");
        long pe = getLE(image, 60, 4);
        if (pe + 24 > image.length) throw new Refused("not a PE file: PE headers run past the end of the file");
        if (image[(int) pe] != 'P' || image[(int) pe + 1] != 'E' || image[(int) pe + 2] != 0 || image[(int) pe + 3] != 0)
            throw new Refused("not a PE file: no PE signature");
        long sections = getLE(image, pe + 6, 2);
        long optionalSize = getLE(image, pe + 20, 2);
        if (sections == 0) throw new Refused("PE file has no sections");
        long last = pe + 24 + optionalSize + 40 * (sections - 1);
        if (last + 40 > image.length) throw new Refused("PE file truncated: section table runs past the end of the file");
        long start = getLE(image, last + 20, 4) + getLE(image, last + 16, 4);
        if (start > image.length)
            throw new Refused("PE file truncated: last section's raw data ends at " + start + " but the file has " + image.length + " bytes");
        return start;
    }

    /** The launcher image with this block appended, after the checks tarvo-pack makes. */
    byte[] pack(byte[] launcher) throws Refused {
        long start = blockStart(launcher);
        long pe = getLE(launcher, 60, 4);
        long optional = pe + 24;
        if (optional + 2 <= launcher.length) {
            long directories = optional + (getLE(launcher, optional, 2) == 0x20b ? 112 : 96);
            long entry = directories + 4 * 8;
            if (entry + 8 <= optional + getLE(launcher, pe + 20, 2) && entry + 8 <= launcher.length) {
                long certOffset = getLE(launcher, entry, 4), certSize = getLE(launcher, entry + 4, 4);
                if (certOffset != 0 || certSize != 0)
                    throw new Refused("the launcher is signed (certificate table of " + certSize + " bytes at offset " + certOffset
                            + "); packing would break the signature: pack the unsigned launcher and sign the result");
            }
        }
        if (start < launcher.length) {
            if (launcher.length - start >= 4 && (int) getLE(launcher, start, 4) == MAGIC)
                throw new Refused("the launcher already carries a configuration block");
            throw new Refused((launcher.length - start) + " bytes follow the last section's raw data (unstripped build, signature or "
                    + "other overlay); the block must follow the section data directly");
        }
        byte[] tail = serialize();
        if ((long) launcher.length + tail.length > 0xFFFFFFFFL) throw new Refused("the packed launcher would exceed 4 GiB");
        byte[] out = Arrays.copyOf(launcher, launcher.length + tail.length);
        System.arraycopy(tail, 0, out, launcher.length, tail.length);
        return out;
    }

    // ---- reading ----

    private static final class Cursor {
        final byte[] bytes;
        long at;

        Cursor(byte[] bytes, long at) {
            this.bytes = bytes;
            this.at = at;
        }

        boolean has(long n) { return n <= bytes.length && at <= bytes.length - n; }

        long take(int n) throws Refused {
            if (!has(n)) throw new Refused("cut");
            long value = getLE(bytes, at, n);
            at += n;
            return value;
        }

        String text() throws Refused {
            int length = (int) take(4);
            if (length < 0 || length > bytes.length - at) throw new Refused("cut");
            String text = new String(bytes, (int) at, length, StandardCharsets.ISO_8859_1);
            at += length;
            return text;
        }

        void messages(List<Message> out) throws Refused {
            int count = (int) take(4);
            for (int i = 0; i < count; i++) {
                int key = (int) take(4);
                String raw = text();
                StringBuilder units = new StringBuilder();
                for (int k = 0; k + 1 < raw.length(); k += 2) units.append((char) (raw.charAt(k) | (raw.charAt(k + 1) << 8)));
                out.add(new Message(key, units.toString()));
            }
        }
    }

    /** A packed launcher's block, its position and the end of the included files. */
    static final class Packed {
        final Block block = new Block();
        long start, filesEnd;
    }

    static Packed read(byte[] image) throws Refused {
        Packed result = new Packed();
        result.start = blockStart(image);
        Cursor in = new Cursor(image, result.start);
        if (!in.has(4) || (int) in.take(4) != MAGIC) throw new Refused("no configuration block behind the last section (not a packed launcher)");
        Block block = result.block;
        try {
            in.take(8);
            in.take(8);
            int count = (int) in.take(4);
            for (int i = 0; i < count; i++) {
                int key = (int) in.take(4);
                block.putString(key, in.text());
            }
        } catch (Refused e) {
            throw new Refused("a string record runs past the end of the file");
        }
        try {
            in.messages(block.messages);
        } catch (Refused e) {
            throw new Refused("a message record runs past the end of the file");
        }
        try {
            int count = (int) in.take(4);
            for (int i = 0; i < count; i++) {
                Language section = new Language(in.text());
                in.messages(section.messages);
                block.languages.add(section);
            }
        } catch (Refused e) {
            throw new Refused("a language section runs past the end of the file");
        }
        // The included files: as many names of the last key 2003 as the last key 2002 allows.
        Map<Integer, String> last = new TreeMap<>();
        for (Map.Entry<Integer, String> s : block.strings) last.put(s.getKey(), s.getValue());
        long files = leadingNumber(last.getOrDefault(SettingsTable.key("IncludedFileCount"), ""));
        for (String name : Text.split(last.getOrDefault(SettingsTable.key("IncludedFileNames"), ""), ';')) {
            if (files <= 0) break;
            if (name.isEmpty()) continue;
            try {
                long length = in.take(8);
                if (length > 0 && length > image.length - in.at) throw new Refused("cut");
                byte[] content = new byte[(int) Math.max(0, length)];
                for (int i = 0; i < content.length; i++) content[i] = (byte) (image[(int) in.at + i] ^ FILE_MASK);
                in.at += content.length;
                block.files.add(new IncludedFile(name, content));
            } catch (Refused e) {
                throw new Refused("included file " + name + " runs past the end of the file");
            }
            files--;
        }
        result.filesEnd = in.at;
        return result;
    }

    // strtol: optional blanks and sign, then digits; 0 when there are none.
    private static long leadingNumber(String text) {
        java.util.regex.Matcher m = java.util.regex.Pattern.compile("^[ \\t\\n\\r\\f\\v]*([+-]?\\d+)").matcher(text);
        if (!m.find()) return 0;
        try {
            return Long.parseLong(m.group(1));
        } catch (NumberFormatException e) {
            return m.group(1).startsWith("-") ? Long.MIN_VALUE : Long.MAX_VALUE;
        }
    }
}
