package com.tarvo.maven;

import java.util.ArrayList;
import java.util.List;

/**
 * The version resource (VERSIONINFO) of a PE image, read as tarvo-pack reads it, so that
 * inspect names the launcher a packed executable was made from in the same words. Every
 * read is checked against the image: the resource is data of whoever built the file.
 */
final class PeVersion {
    private static final int RESOURCE_TYPE_VERSION = 16;
    private static final long FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BDL;

    /** The fixed part (major, minor, patch, build) and the StringFileInfo values; empty when absent. */
    final int[] fileVersion = new int[4];
    String fileVersionText = "";
    String productVersionText = "";
    String description = "";

    /** An image without a readable version resource, with the one-line reason tarvo-pack gives. */
    static final class Unreadable extends Exception {
        Unreadable(String reason) { super(reason); }
    }

    private final byte[] bytes;

    private PeVersion(byte[] bytes) { this.bytes = bytes; }

    private boolean has(long at, long n) { return at >= 0 && at <= bytes.length && n <= bytes.length - at; }

    private long get(long at, int n) {
        long v = 0;
        for (int i = 0; i < n; i++) v |= (bytes[(int) at + i] & 0xFFL) << (8 * i);
        return v;
    }

    private static final class Section {
        final long virtualAddress, rawSize, rawOffset;

        Section(long virtualAddress, long rawSize, long rawOffset) {
            this.virtualAddress = virtualAddress;
            this.rawSize = rawSize;
            this.rawOffset = rawOffset;
        }
    }

    // The file offset of `size` bytes at `rva` when one section holds them all in the file; -1 otherwise.
    private long fileOffset(List<Section> sections, long rva, long size) {
        for (Section s : sections) {
            if (rva < s.virtualAddress) continue;
            long into = rva - s.virtualAddress;
            if (into > s.rawSize || size > s.rawSize - into) continue;
            long offset = s.rawOffset + into;
            return has(offset, size) ? offset : -1;
        }
        return -1;
    }

    // The entry of a resource directory with the given id, or the first entry when `id` is
    // 0: its offset from the resource section's start in [0], 1 in [1] for a subdirectory.
    private boolean findEntry(long base, long limit, long directory, long id, long[] found) {
        if (directory > limit || limit - directory < 16) return false;
        long at = base + directory;
        long count = get(at + 12, 2) + get(at + 14, 2);
        if (16 + 8 * count > limit - directory) return false;
        for (long i = 0; i < count; i++) {
            long entry = at + 16 + 8 * i;
            long name = get(entry, 4), data = get(entry + 4, 4);
            boolean byId = (name & 0x80000000L) == 0;
            if (id != 0 && (!byId || name != id)) continue;
            found[0] = data & 0x7FFFFFFFL;
            found[1] = (data & 0x80000000L) != 0 ? 1 : 0;
            return true;
        }
        return false;
    }

    // One node of the version resource: a length, a value length, a type, a zero-ended
    // UTF-16 key, the value and the children, each start aligned to 4 bytes from `origin`.
    private static final class Node {
        String key = "";
        long value, valueEnd;  // the value's bounds (text: up to the node's end)
        long children, end;
    }

    private static long align4(long at, long origin) { return origin + ((at - origin + 3) & ~3L); }

    private Node readNode(long origin, long at, long limit) {
        if (at + 6 > limit) return null;
        long length = get(at, 2), valueLength = get(at + 2, 2), type = get(at + 4, 2);
        if (length < 6 || length > limit - at) return null;
        Node node = new Node();
        node.end = at + length;
        StringBuilder key = new StringBuilder();
        long p = at + 6;
        for (;; p += 2) {
            if (p + 2 > node.end) return null;
            char c = (char) get(p, 2);
            if (c == 0) break;
            key.append(c);
        }
        node.key = key.toString();
        node.value = Math.min(align4(p + 2, origin), node.end);
        long valueBytes = type == 1 ? 2 * valueLength : valueLength;
        if (valueBytes > node.end - node.value) {
            if (type != 1) return null;
            valueBytes = node.end - node.value;  // some tools count text values in bytes
        }
        node.valueEnd = type == 1 ? node.end : node.value + valueBytes;
        node.children = Math.min(align4(node.value + valueBytes, origin), node.end);
        return node;
    }

    // Up to the first zero; a lone surrogate becomes U+FFFD, as tarvo-pack writes it in UTF-8.
    private String textValue(Node node) {
        StringBuilder text = new StringBuilder();
        for (long p = node.value; p + 2 <= node.valueEnd; p += 2) {
            char c = (char) get(p, 2);
            if (c == 0) break;
            text.append(c);
        }
        return Describe.replaceLoneSurrogates(text.toString());
    }

    // The values of the first string table; a damaged entry ends the table.
    private void readStrings(long origin, Node stringFileInfo) {
        Node table = readNode(origin, stringFileInfo.children, stringFileInfo.end);
        if (table == null) return;
        for (long at = table.children; at < table.end; ) {
            Node entry = readNode(origin, at, table.end);
            if (entry == null) return;
            if (entry.key.equals("FileVersion")) fileVersionText = textValue(entry);
            if (entry.key.equals("ProductVersion")) productVersionText = textValue(entry);
            if (entry.key.equals("FileDescription")) description = textValue(entry);
            at = align4(entry.end, origin);
        }
    }

    /** The image's version resource, or why it has no readable one. */
    static PeVersion read(byte[] image) throws Unreadable {
        return new PeVersion(image).read();
    }

    private PeVersion read() throws Unreadable {
        if (!has(0, 64) || bytes[0] != 'M' || bytes[1] != 'Z') throw new Unreadable("not a PE file: no MZ header");
        long pe = get(60, 4);
        if (!has(pe, 24) || get(pe, 4) != 0x00004550) throw new Unreadable("not a PE file: no PE signature");
        long sectionCount = get(pe + 6, 2), optionalSize = get(pe + 20, 2);
        long optional = pe + 24;
        if (!has(optional, optionalSize) || optionalSize < 2) throw new Unreadable("PE optional header cut off");
        long directories = optional + (get(optional, 2) == 0x20b ? 112 : 96);
        if (directories + 24 > optional + optionalSize || get(directories - 4, 4) < 3)
            throw new Unreadable("no resource directory in the PE headers");
        long resourceRva = get(directories + 16, 4), resourceSize = get(directories + 20, 4);
        if (resourceRva == 0 || resourceSize == 0) throw new Unreadable("no resources");

        long table = optional + optionalSize;
        if (!has(table, 40 * sectionCount)) throw new Unreadable("PE section table cut off");
        List<Section> sections = new ArrayList<>();
        for (long i = 0; i < sectionCount; i++) {
            long h = table + 40 * i;
            sections.add(new Section(get(h + 12, 4), get(h + 16, 4), get(h + 20, 4)));
        }
        long base = fileOffset(sections, resourceRva, resourceSize);
        if (base < 0) throw new Unreadable("the resource directory lies outside the file's sections");

        long[] names = new long[2], languages = new long[2], dataEntry = new long[2];
        if (!findEntry(base, resourceSize, 0, RESOURCE_TYPE_VERSION, names) || names[1] == 0)
            throw new Unreadable("no version resource");
        if (!findEntry(base, resourceSize, names[0], 0, languages) || languages[1] == 0
                || !findEntry(base, resourceSize, languages[0], 0, dataEntry) || dataEntry[1] != 0
                || dataEntry[0] > resourceSize || resourceSize - dataEntry[0] < 16)
            throw new Unreadable("the version resource's directory is damaged");
        long dataRva = get(base + dataEntry[0], 4), dataSize = get(base + dataEntry[0] + 4, 4);
        long data = fileOffset(sections, dataRva, dataSize);
        if (data < 0) throw new Unreadable("the version resource lies outside the file's sections");

        Node root = readNode(data, data, data + dataSize);
        if (root == null || !root.key.equals("VS_VERSION_INFO") || root.valueEnd - root.value < 52
                || get(root.value, 4) != FIXED_FILE_INFO_SIGNATURE)
            throw new Unreadable("the version resource is damaged");
        long ms = get(root.value + 8, 4), ls = get(root.value + 12, 4);
        fileVersion[0] = (int) (ms >>> 16);
        fileVersion[1] = (int) (ms & 0xFFFF);
        fileVersion[2] = (int) (ls >>> 16);
        fileVersion[3] = (int) (ls & 0xFFFF);
        for (long at = root.children; at < root.end; ) {
            Node child = readNode(data, at, root.end);
            if (child == null) break;
            if (child.key.equals("StringFileInfo")) readStrings(data, child);
            at = align4(child.end, data);
        }
        return this;
    }

    /**
     * The comment inspect puts above the descriptor ("# Tarvo service launcher 1.0.0\n"),
     * or "" for an image without a readable version resource.
     */
    static String describe(byte[] image) {
        PeVersion version;
        try {
            version = read(image);
        } catch (Unreadable e) {
            return "";
        }
        String number = version.productVersionText;
        if (number.isEmpty())
            number = version.fileVersion[0] + "." + version.fileVersion[1] + "." + version.fileVersion[2] + "." + version.fileVersion[3];
        String line = (version.description.isEmpty() ? "executable" : version.description) + " " + number;
        // A comment holds no control characters and ends at the line's end.
        StringBuilder comment = new StringBuilder("# ");
        for (char c : line.toCharArray()) comment.append(c < 0x20 || c == 0x7F ? ' ' : c);
        return comment.append('\n').toString();
    }
}
