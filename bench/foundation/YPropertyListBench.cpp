/*
 * Times four passes over one shared document: our reader, libplist's reader, our writer and
 * libplist's writer. The document is generated on first use from a fixed seed, and its tree and
 * written bytes stay in memory until exit. Before its timed loop each benchmark does one untimed
 * pass and compares the record count with the generated one, aborting on a mismatch, so a fast but
 * failed parse can't pass for a result. The closing ratios look rows up by benchmark name, which
 * ties main to the registrations.
 */
#include "foundation/YPropertyList.h"

#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/YBenchRatioReporter.h"
#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDate.h"
#include "foundation/YDictionary.h"
#include "foundation/YNumber.h"
#include "foundation/YPropertyListWriter.h"
#include "foundation/YString.h"

// Reading and writing one binary property list of about 1 MiB with YPropertyList and
// YPropertyListWriter beside libplist on the same document in the same run. The document is a
// settings-like dictionary of mixed values beside a large array of records (names, a little
// non-ASCII text, numbers, flags, dates, digests, short lists). Both readers parse the bytes our
// writer made; each writer writes its own reading of them.

namespace {

// Unlike assert, this still checks when NDEBUG is defined.
void checkOrDie(bool ok) {
    if (!ok)
        std::abort();
}

// A lower bound: the document ends at the first size check that reaches 1048576 bytes, so it may
// be somewhat larger.
constexpr uint64_t kDocumentBytes = 1 << 20;

YSmartPtr<YString> text(const char* utf8) {
    return YString::stringWithUTF8String(utf8);
}

YSmartPtr<YDictionary> makeSettings() {
    YSmartPtr<YMutableDictionary> settings = YMutableDictionary::dictionary();
    char key[64];
    char value[128];
    for (int i = 0; i < 60; ++i) {
        snprintf(key, sizeof key, "setting.key.%02d", i);
        switch (i % 6) {
            case 0:
                snprintf(value, sizeof value, "value of setting %d", i);
                settings->setObjectForKey(text(value), text(key));
                break;
            case 1:
                settings->setObjectForKey(YNumber::numberWithInt(i * 977), text(key));
                break;
            case 2:
                settings->setObjectForKey(YNumber::numberWithBool(i & 1), text(key));
                break;
            case 3:
                settings->setObjectForKey(YNumber::numberWithDouble(i / 7.0), text(key));
                break;
            case 4:
                settings->setObjectForKey(YDate::dateWithTimeIntervalSince1970(1.7e9 + i), text(key));
                break;
            default: {
                // The bytes wrap modulo 256: for i = 11 they start at 341 - 256 = 85 and end at
                // 116.
                uint8_t bytes[32];
                for (int j = 0; j < 32; ++j)
                    bytes[j] = static_cast<uint8_t>(i * 31 + j);
                settings->setObjectForKey(YData::dataWithBytes(bytes, sizeof bytes), text(key));
            }
        }
    }
    return settings;
}

YSmartPtr<YDictionary> makeRecord(uint64_t i, uint32_t x) {
    YSmartPtr<YMutableDictionary> record = YMutableDictionary::dictionary();
    char value[128];
    snprintf(value, sizeof value, "device-%u", x);
    record->setObjectForKey(text(value), text("name"));
    // Records 0, 4, 8 and so on get the accented label, whose last letter is the two UTF-8 bytes
    // C3 A9. A binary property list stores such a string as UTF-16, so both string forms are
    // exercised.
    snprintf(value, sizeof value, (i % 4) ? "Label %llu" : "Caf\xC3\xA9 %llu",
             static_cast<unsigned long long>(i));
    record->setObjectForKey(text(value), text("label"));
    record->setObjectForKey(YNumber::numberWithInt64(static_cast<int64_t>(i)), text("id"));
    // x is widened before the multiplication: in 32 bits, 1048576 * 4096 would wrap to 0.
    record->setObjectForKey(YNumber::numberWithInt64(static_cast<int64_t>(x) * 4096), text("size"));
    record->setObjectForKey(YNumber::numberWithDouble((x % 1000) / 1000.0), text("ratio"));
    record->setObjectForKey(YNumber::numberWithBool(x & 1), text("removable"));
    record->setObjectForKey(YDate::dateWithTimeIntervalSince1970(1.6e9 + x % 100000000), text("modified"));
    uint8_t digest[16];
    // The shift runs through 0, 8, 16 and 24, so the four bytes of x repeat four times, and the
    // XOR with j sets the repeats apart: with a low byte of 0x44, digest[0] is 0x44 and digest[4]
    // is 0x40.
    for (int j = 0; j < 16; ++j)
        digest[j] = static_cast<uint8_t>(x >> (j % 4 * 8)) ^ static_cast<uint8_t>(j);
    record->setObjectForKey(YData::dataWithBytes(digest, sizeof digest), text("digest"));
    YSmartPtr<YMutableArray> tags = YMutableArray::array();
    tags->addObject(YNumber::numberWithInt(static_cast<int32_t>(x % 7)));
    snprintf(value, sizeof value, "sd%c", 'a' + static_cast<char>(x % 26));
    tags->addObject(text(value));
    tags->addObject(text("disk"));
    record->setObjectForKey(tags, text("tags"));
    return record;
}

// The document and its bytes: records are added until the written list reaches 1 MiB.
struct Document {
    YSmartPtr<YDictionary> root;
    YSmartPtr<YMutableData> bytes;
    uint64_t recordCount = 0;
};

// Built on the first call and never deleted, so the reference stays valid until the process ends.
const Document& document() {
    static const Document* made = [] {
        auto* doc = new Document;
        YSmartPtr<YMutableArray> items = YMutableArray::array();
        YSmartPtr<YMutableDictionary> root = YMutableDictionary::dictionary();
        root->setObjectForKey(makeSettings(), text("settings"));
        // The array goes in while still empty and is filled afterwards: the size check below
        // depends on root holding this same array, not a copy.
        root->setObjectForKey(items, text("items"));
        uint32_t x = 2463534242u;
        // About 130 bytes a record: grow in steps, then check the real size.
        for (uint64_t i = 0;; ++i) {
            // A 32-bit xorshift: from a nonzero seed it never reaches zero, and it yields the same
            // records in every run.
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            items->addObject(makeRecord(i, x));
            // Writing the whole list after each record would take quadratic time, so the size is
            // checked after 256, 512, ... records. At 130 bytes a record 1 MiB needs about 8066,
            // so the check at 8192 would be the first to pass. The record count is thus never 0,
            // which leaves 0 free to mean failure in the counting helpers.
            if (i % 256 == 255) {
                YSmartPtr<YMutableData> bytes = YPropertyListWriter::dataWithPropertyList(root);
                checkOrDie(bytes);
                if (bytes->length() >= kDocumentBytes) {
                    doc->bytes = bytes;
                    break;
                }
            }
        }
        doc->root = root;
        doc->recordCount = items->count();
        return doc;
    }();
    return *made;
}

// Returns 0 when the root is no dictionary or holds no array under "items"; the callers'
// comparison turns that into an abort.
uint64_t ourRecordCount(YObject* root) {
    YDictionary* dictionary = yQuery<YDictionary>(root);
    if (!dictionary)
        return 0;
    YSmartPtr<YArray> items = yQueryPtr<YArray>(dictionary->objectForKey(text("items")).get());
    return items ? items->count() : 0;
}

uint64_t theirRecordCount(plist_t root) {
    // The item still belongs to root and must not be freed here.
    plist_t items = root ? plist_dict_get_item(root, "items") : nullptr;
    return items ? plist_array_get_size(items) : 0;
}

// The caller owns the returned tree and must plist_free it. After a failed parse root is null,
// which theirRecordCount counts as 0.
plist_t theirReading(const Document& doc) {
    plist_t root = nullptr;
    plist_from_bin(static_cast<const char*>(doc.bytes->bytes()), static_cast<uint32_t>(doc.bytes->length()),
                   &root);
    return root;
}

void BM_YPropertyListRead(benchmark::State& state) {
    const Document& doc = document();
    checkOrDie(ourRecordCount(YPropertyList::propertyListWithData(doc.bytes)) == doc.recordCount);
    for (auto _ : state) {
        // Released at the end of each pass, so the time covers building and dropping the tree, as
        // plist_free does in the libplist loop.
        YSmartPtr<YObject> root = YPropertyList::propertyListWithData(doc.bytes);
        benchmark::DoNotOptimize(root.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.bytes->length()));
}

void BM_LibplistRead(benchmark::State& state) {
    const Document& doc = document();
    plist_t once = theirReading(doc);
    checkOrDie(theirRecordCount(once) == doc.recordCount);
    plist_free(once);
    for (auto _ : state) {
        plist_t root = theirReading(doc);
        benchmark::DoNotOptimize(root);
        plist_free(root);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.bytes->length()));
}

void BM_YPropertyListWrite(benchmark::State& state) {
    const Document& doc = document();
    // Starts from the tree our reader made, not from doc.root, so both writers work on a tree
    // parsed from the same bytes.
    YSmartPtr<YObject> root = YPropertyList::propertyListWithData(doc.bytes);
    YSmartPtr<YMutableData> once = YPropertyListWriter::dataWithPropertyList(root);
    checkOrDie(once && ourRecordCount(YPropertyList::propertyListWithData(once)) == doc.recordCount);
    for (auto _ : state) {
        YSmartPtr<YMutableData> written = YPropertyListWriter::dataWithPropertyList(root);
        benchmark::DoNotOptimize(written.get());
    }
    // Uses the document's length, not that of the output, so the two writers' rates share one base
    // even if their outputs differ in size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.bytes->length()));
}

void BM_LibplistWrite(benchmark::State& state) {
    const Document& doc = document();
    plist_t root = theirReading(doc);
    char* once = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &once, &length);
    // Reading libplist's output with our reader also checks that the two agree on the format; a
    // null buffer aborts before it is read.
    checkOrDie(once && ourRecordCount(YPropertyList::propertyListWithBytes(once, length)) == doc.recordCount);
    plist_to_bin_free(once);
    for (auto _ : state) {
        char* written = nullptr;
        plist_to_bin(root, &written, &length);
        benchmark::DoNotOptimize(written);
        plist_to_bin_free(written);
    }
    plist_free(root);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.bytes->length()));
}

// Without UseRealTime the reported names are the bare function names, as main passes them to
// printRatio.
BENCHMARK(BM_YPropertyListRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibplistRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YPropertyListWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibplistWrite)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const Document& doc = document();
    printf("document: %llu bytes, %llu records\n", static_cast<unsigned long long>(doc.bytes->length()),
           static_cast<unsigned long long>(doc.recordCount));
    YBenchRatioReporter reporter("ours / libplist");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("1 MiB property list, read", "BM_YPropertyListRead", "BM_LibplistRead");
    reporter.printRatio("1 MiB property list, write", "BM_YPropertyListWrite", "BM_LibplistWrite");
    benchmark::Shutdown();
    return 0;
}
