#include "packagestamp.h"

#include <cstring>

namespace tarvo::pack {
namespace {

constexpr uint32_t endOfChain = 0xFFFFFFFE;
constexpr uint32_t maxRegularSector = 0xFFFFFFFA;
constexpr uint32_t summaryTypeText = 30;      // VT_LPSTR
constexpr uint32_t summaryTypeFileTime = 64;  // VT_FILETIME
constexpr uint32_t pidPackageCode = 9, pidCreated = 12, pidLastSaved = 13;
const char zeroGuid[] = "{00000000-0000-0000-0000-000000000000}";

uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// A stream of the compound file: where each of its sectors lies in the file.
struct Stream {
    std::vector<size_t> sectors;
    size_t sectorSize = 0, size = 0;
    size_t offset(size_t at) const { return sectors[at / sectorSize] + at % sectorSize; }
};

class CompoundFile {
public:
    explicit CompoundFile(std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    bool open(std::string& error) {
        static const uint8_t magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        if (bytes_.size() < 512 || std::memcmp(bytes_.data(), magic, 8) != 0) return fail("not an OLE compound file", error);
        uint16_t shift = u16(bytes_, 0x1E), miniShift = u16(bytes_, 0x20);
        if ((shift != 9 && shift != 12) || miniShift != 6) return fail("unexpected sector sizes", error);
        sectorSize_ = size_t(1) << shift;
        miniCutoff_ = u32(bytes_, 0x38);
        // The sectors of the allocation table: 109 in the header, the rest in a chain.
        std::vector<uint32_t> fatSectors;
        uint32_t fatCount = u32(bytes_, 0x2C);
        for (size_t i = 0; i < 109 && fatSectors.size() < fatCount; ++i) fatSectors.push_back(u32(bytes_, 0x4C + 4 * i));
        uint32_t difat = u32(bytes_, 0x44);
        for (uint32_t n = 0; fatSectors.size() < fatCount && difat < maxRegularSector; ++n) {
            if (n > sectorCount() || !inFile(difat)) return fail("broken allocation table list", error);
            size_t at = sectorOffset(difat);
            for (size_t i = 0; i + 1 < sectorSize_ / 4 && fatSectors.size() < fatCount; ++i)
                fatSectors.push_back(u32(bytes_, at + 4 * i));
            difat = u32(bytes_, at + sectorSize_ - 4);
        }
        if (fatSectors.size() != fatCount) return fail("allocation table incomplete", error);
        for (uint32_t s : fatSectors) {
            if (!inFile(s)) return fail("allocation table sector outside the file", error);
            for (size_t i = 0; i < sectorSize_ / 4; ++i) fat_.push_back(u32(bytes_, sectorOffset(s) + 4 * i));
        }
        if (!chain(u32(bytes_, 0x30), directory_, error)) return false;
        if (directory_.sectors.empty()) return fail("no directory", error);
        directory_.size = directory_.sectors.size() * sectorSize_;
        // The root entry holds the mini stream, in which the small streams live.
        if (!chain(u32(bytes_, directory_.offset(0) + 116), miniStream_, error)) return false;
        Stream miniFat;
        if (!chain(u32(bytes_, 0x3C), miniFat, error)) return false;
        for (size_t s : miniFat.sectors)
            for (size_t i = 0; i < sectorSize_ / 4; ++i) miniFatEntries_.push_back(u32(bytes_, s + 4 * i));
        return true;
    }

    // Every stream entry of the directory (storages are skipped: an installer package
    // keeps its tables and cabinets as streams of the root).
    bool streams(std::vector<std::pair<std::u16string, Stream>>& out, std::string& error) {
        for (size_t at = 0; at + 128 <= directory_.size; at += 128) {
            size_t entry = directory_.offset(at);
            if (bytes_[entry + 66] != 2) continue;
            uint16_t nameBytes = u16(bytes_, entry + 64);
            std::u16string name;
            for (size_t i = 0; i + 2 < nameBytes && i < 64; i += 2) name += static_cast<char16_t>(u16(bytes_, entry + i));
            uint32_t start = u32(bytes_, entry + 116);
            size_t size = u32(bytes_, entry + 120);
            Stream stream;
            bool ok = size < miniCutoff_ ? miniChain(start, stream, error) : chain(start, stream, error);
            if (!ok) return false;
            stream.size = size;
            if (stream.sectors.size() * stream.sectorSize < size) return fail("stream shorter than its size", error);
            out.emplace_back(std::move(name), std::move(stream));
        }
        return true;
    }

private:
    size_t sectorCount() const { return bytes_.size() / sectorSize_; }
    size_t sectorOffset(uint32_t sector) const { return (size_t(sector) + 1) * sectorSize_; }
    bool inFile(uint32_t sector) const { return sector < maxRegularSector && sectorOffset(sector) + sectorSize_ <= bytes_.size(); }
    static bool fail(const char* reason, std::string& error) {
        error = reason;
        return false;
    }

    bool chain(uint32_t start, Stream& stream, std::string& error) const {
        stream.sectorSize = sectorSize_;
        for (uint32_t s = start; s != endOfChain;) {
            if (!inFile(s) || s >= fat_.size() || stream.sectors.size() > fat_.size()) return fail("broken sector chain", error);
            stream.sectors.push_back(sectorOffset(s));
            s = fat_[s];
        }
        return true;
    }

    bool miniChain(uint32_t start, Stream& stream, std::string& error) const {
        stream.sectorSize = 64;
        for (uint32_t s = start; s != endOfChain;) {
            size_t at = size_t(s) * 64;
            if (s >= miniFatEntries_.size() || at + 64 > miniStream_.sectors.size() * sectorSize_ ||
                stream.sectors.size() > miniFatEntries_.size())
                return fail("broken mini sector chain", error);
            stream.sectors.push_back(miniStream_.offset(at));
            s = miniFatEntries_[s];
        }
        return true;
    }

    std::vector<uint8_t>& bytes_;
    size_t sectorSize_ = 512, miniCutoff_ = 4096;
    std::vector<uint32_t> fat_, miniFatEntries_;
    Stream directory_, miniStream_;
};

// Reads and writes a stream's bytes where they lie in the file.
class StreamBytes {
public:
    StreamBytes(std::vector<uint8_t>& file, const Stream& stream) : file_(file), stream_(stream) {}
    bool has(size_t at, size_t n) const { return at <= stream_.size && n <= stream_.size - at; }
    uint8_t at(size_t i) const { return file_[stream_.offset(i)]; }
    uint32_t u32(size_t i) const { return uint32_t(at(i)) | uint32_t(at(i + 1)) << 8 | uint32_t(at(i + 2)) << 16 | uint32_t(at(i + 3)) << 24; }
    uint16_t u16(size_t i) const { return static_cast<uint16_t>(at(i) | at(i + 1) << 8); }
    void put(size_t i, const void* data, size_t n) {
        for (size_t k = 0; k < n; ++k) file_[stream_.offset(i + k)] = static_cast<const uint8_t*>(data)[k];
    }
    void put16(size_t i, uint16_t v) {
        uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        put(i, b, 2);
    }

private:
    std::vector<uint8_t>& file_;
    const Stream& stream_;
};

// A property of the summary information: where its value lies, by property id.
struct SummaryValue {
    uint32_t type = 0;
    size_t at = 0;  // offset of the value behind its type
};

bool readSummary(const StreamBytes& s, std::vector<std::pair<uint32_t, SummaryValue>>& values) {
    if (!s.has(0, 48) || s.u16(0) != 0xFFFE || s.u32(24) < 1) return false;
    size_t section = s.u32(44);
    if (!s.has(section, 8)) return false;
    uint32_t count = s.u32(section + 4);
    if (count > 1000 || !s.has(section + 8, size_t(count) * 8)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t pid = s.u32(section + 8 + 8 * i);
        size_t at = section + s.u32(section + 12 + 8 * i);
        if (!s.has(at, 4)) return false;
        values.push_back({pid, {s.u32(at), at + 4}});
    }
    return true;
}

// Windows FILETIME: 100-nanosecond units since 1601-01-01.
void putFileTime(StreamBytes& s, size_t at, int64_t epochSeconds) {
    uint64_t ticks = static_cast<uint64_t>(epochSeconds + 11644473600LL) * 10000000ULL;
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(ticks >> (8 * i));
    s.put(at, b, 8);
}

// A cabinet's file entries carry an MS-DOS date and time each.
bool stampCabinet(StreamBytes& s, int64_t epochSeconds) {
    if (!s.has(0, 36)) return false;
    // The civil date of the UTC day (days since 1970-01-01), as MS-DOS keeps it.
    int64_t days = epochSeconds / 86400, seconds = epochSeconds % 86400;
    int64_t era = (days + 719468) / 146097, dayOfEra = days + 719468 - era * 146097;
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    int64_t mp = (5 * dayOfYear + 2) / 153, day = dayOfYear - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yearOfEra + era * 400 + (month <= 2);
    uint16_t date = static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
    uint16_t time = static_cast<uint16_t>(seconds / 3600 << 11 | seconds / 60 % 60 << 5 | seconds % 60 / 2);
    size_t at = s.u32(16);
    uint16_t files = s.u16(28);
    for (uint16_t i = 0; i < files; ++i) {
        if (!s.has(at, 17)) return false;
        s.put16(at + 10, date);
        s.put16(at + 12, time);
        at += 16;
        while (s.has(at, 1) && s.at(at) != 0) ++at;
        if (!s.has(at, 1)) return false;
        ++at;
    }
    return true;
}

const std::u16string summaryName = u"\x05SummaryInformation";

bool findStreams(std::vector<uint8_t>& package, std::vector<std::pair<std::u16string, Stream>>& streams, std::string& error) {
    CompoundFile file(package);
    return file.open(error) && file.streams(streams, error);
}

}  // namespace

bool stampPackage(std::vector<uint8_t>& package, int64_t epochSeconds,
                  const std::function<std::string(const std::vector<uint8_t>&)>& packageCodeFor, std::string& error) {
    std::vector<std::pair<std::u16string, Stream>> streams;
    if (!findStreams(package, streams, error)) return false;
    size_t codeAt = 0;
    bool summaryFound = false;
    const Stream* summaryStream = nullptr;
    for (auto& [name, stream] : streams) {
        StreamBytes s(package, stream);
        if (name == summaryName) {
            std::vector<std::pair<uint32_t, SummaryValue>> values;
            if (!readSummary(s, values)) {
                error = "unreadable summary information";
                return false;
            }
            for (auto& [pid, value] : values) {
                if ((pid == pidCreated || pid == pidLastSaved) && value.type == summaryTypeFileTime && s.has(value.at, 8))
                    putFileTime(s, value.at, epochSeconds);
                if (pid == pidPackageCode && value.type == summaryTypeText && s.has(value.at, 4) &&
                    s.u32(value.at) == sizeof zeroGuid && s.has(value.at + 4, sizeof zeroGuid)) {
                    codeAt = value.at + 4;
                    s.put(codeAt, zeroGuid, sizeof zeroGuid);
                }
            }
            summaryFound = true;
            summaryStream = &stream;
        } else if (s.has(0, 4) && s.at(0) == 'M' && s.at(1) == 'S' && s.at(2) == 'C' && s.at(3) == 'F') {
            if (!stampCabinet(s, epochSeconds)) {
                error = "unreadable cabinet";
                return false;
            }
        }
    }
    if (!summaryFound || !codeAt) {
        error = "no package code in the summary information";
        return false;
    }
    std::string code = packageCodeFor(package);
    if (code.size() + 1 != sizeof zeroGuid) {
        error = "package code of the wrong length";
        return false;
    }
    StreamBytes(package, *summaryStream).put(codeAt, code.c_str(), code.size());
    return true;
}

std::string packageCodeOf(const std::vector<uint8_t>& constPackage) {
    std::vector<uint8_t> package = constPackage;
    std::vector<std::pair<std::u16string, Stream>> streams;
    std::string error;
    if (!findStreams(package, streams, error)) return "";
    for (auto& [name, stream] : streams) {
        if (name != summaryName) continue;
        StreamBytes s(package, stream);
        std::vector<std::pair<uint32_t, SummaryValue>> values;
        if (!readSummary(s, values)) return "";
        for (auto& [pid, value] : values) {
            if (pid != pidPackageCode || value.type != summaryTypeText || !s.has(value.at, 4)) continue;
            uint32_t n = s.u32(value.at);
            if (!n || !s.has(value.at + 4, n)) return "";
            std::string text;
            for (uint32_t i = 0; i + 1 < n; ++i) text += static_cast<char>(s.at(value.at + 4 + i));
            return text;
        }
    }
    return "";
}

}  // namespace tarvo::pack
