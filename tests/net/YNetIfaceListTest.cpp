/*
 * Checks the interface list against what the ip tool reports, on the machine itself and inside
 * network namespaces built for the test. Interface dictionaries are flattened into plain rows by
 * rowsOf, ip's JSON is reduced to comparable records by expectedFromIpJson, and expectMatchesIp
 * sets the two against each other. For a namespace, a forked child enters it, reads the list and
 * sends the rows back as text, which the parent decodes. One further test feeds handmade
 * configuration records straight into the record walk, to reach cases a real machine may not
 * offer.
 */
#include "net/YNetIfaceList.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YConstantString.h"
#include "foundation/YDictionary.h"
#include "foundation/YJSON.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"
#include "net/YNetIfaceListPosix.h"
#include "net/YSocketAddress.h"
#include "tests/support/YTestEnvironment.h"
#include "tests/support/YTestTemporaryDirectory.h"
#include "tests/support/YTestChildProcess.h"

namespace {

// One interface dictionary in plain values, so that a forked child can hand it to the parent.
struct Row {
    std::string name;
    // Stays -1 until a dictionary or a decoded line supplies the index, so an unfilled row cannot
    // pass for the first one, which has index 0.
    int order = -1;
    std::string address;  // "" when absent
    std::vector<std::string> addresses;
    bool up = false;
    bool loopback = false;
    std::string bcast;
    std::string netmask;
    // Tells a missing "addresses" entry from an empty list, since both leave the vector above
    // empty.
    bool hasAddresses = false;
};

// A null object, an object that is not a socket address and an address without text all come back
// as "", which rows use for "absent".
std::string addressText(YObject* object) {
    YSocketAddress* address = yQuery<YSocketAddress>(object);
    if (!address)
        return "";
    YSmartPtr<YString> text = address->addressString();
    return text ? text->UTF8String() : "";
}

// A missing key counts as false, so callers cannot tell it from a stored false.
bool flag(YDictionary* entry, const char* key) {
    YSmartPtr<YNumber> number = entry->numberForKey(yConstantString(key));
    return number && number->boolValue();
}

// Flattens the dictionaries in array order, which expectMatchesIp later relies on when it compares
// each order index with the row's position. A null array gives no rows.
std::vector<Row> rowsOf(YArray* interfaces) {
    std::vector<Row> rows;
    if (!interfaces)
        return rows;
    for (uint64_t i = 0; i < interfaces->count(); ++i) {
        YSmartPtr<YDictionary> entry = interfaces->objectAtIndexAs<YDictionary>(i);
        Row row;
        row.name = entry->stringForKey(YSTR("name"))->UTF8String();
        // The friendly name has to equal the plain name in each entry; it is checked here and
        // therefore not kept in the row.
        EXPECT_EQ(std::string(entry->stringForKey(YSTR("friendlyName"))->UTF8String()), row.name);
        row.order = entry->numberForKey(YSTR("orderIndex"))->intValue();
        row.address = addressText(entry->objectForKey(YSTR("address")));
        if (YSmartPtr<YArray> list = yQueryPtr<YArray>(entry->objectForKey(YSTR("addresses")).get())) {
            row.hasAddresses = true;
            for (uint64_t j = 0; j < list->count(); ++j)
                row.addresses.push_back(addressText(list->objectAtIndexNoRetain(j)));
        }
        row.up = flag(entry, "up");
        row.loopback = flag(entry, "loopback");
        row.bcast = addressText(entry->objectForKey(YSTR("bcast")));
        row.netmask = addressText(entry->objectForKey(YSTR("netmask")));
        rows.push_back(row);
    }
    return rows;
}

// Rows as lines of '|'-separated fields, and back (the pipe format of the namespace child).
std::string encodeRows(const std::vector<Row>& rows) {
    std::string text;
    for (const Row& row : rows) {
        std::string list;
        for (const std::string& a : row.addresses)
            list += (list.empty() ? "" : ",") + a;
        text += row.name + "|" + std::to_string(row.order) + "|" + row.address + "|" + list + "|" +
                (row.up ? "1" : "0") + "|" + (row.loopback ? "1" : "0") + "|" + row.bcast + "|" +
                row.netmask + "|" + (row.hasAddresses ? "1" : "0") + "\n";
    }
    return text;
}

std::vector<Row> decodeRows(const std::string& text) {
    std::vector<Row> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        // Cuts at each bar and keeps empty fields, since "||" must still yield a field for the
        // positions after it to hold. A tokenizer that merges separators would shift them.
        for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
            fields.push_back(line.substr(start, bar - start));
        // The text after the last bar is the ninth field; the loop ends before taking it.
        fields.push_back(line.substr(start));
        // Eight bars give nine fields. Other lines are dropped without a failure, so a damaged row
        // shows up only as a missing interface in the caller's checks.
        if (fields.size() != 9)
            continue;
        Row row;
        row.name = fields[0];
        row.order = std::atoi(fields[1].c_str());
        row.address = fields[2];
        std::istringstream list(fields[3]);
        // An empty field yields no pieces, so a row without addresses decodes to an empty vector.
        for (std::string a; std::getline(list, a, ',');)
            row.addresses.push_back(a);
        row.up = fields[4] == "1";
        row.loopback = fields[5] == "1";
        row.bcast = fields[6];
        row.netmask = fields[7];
        row.hasAddresses = fields[8] == "1";
        rows.push_back(row);
    }
    return rows;
}

// The result points into the caller's vector and is valid only while that vector lives unchanged.
// Null means the name is not listed.
const Row* findRow(const std::vector<Row>& rows, const std::string& name) {
    for (const Row& row : rows)
        if (row.name == name)
            return &row;
    return nullptr;
}

// Output (standard output, then standard error) of a shell command and its exit status.
int runCommand(const std::string& command, std::string* output = nullptr) {
    const ytest::ProcessResult run = ytest::runProcess({"/bin/sh", "-c", command});
    if (output)
        *output = run.out + run.err;
    return run.ran ? run.status : -1;
}

std::string netmaskForPrefix(int prefix) {
    uint32_t mask = prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
    // inet_ntop reads the bytes in network order, hence the conversion from the host's order.
    in_addr value{htonl(mask)};
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &value, text, sizeof(text));
    return text;
}

// What `ip -json addr` says about the IPv4 records the kernel's interface configuration lists:
// one per address label, its primary (not secondary) address.
struct Expected {
    std::string address;
    std::string netmask;
    std::string broadcast;  // "" when ip shows none
    bool up = false;
    bool loopback = false;
};

// Builds one record per address label, keyed by the name the interface list should report. Links
// without a usable IPv4 address get no record, and text that is not a JSON array gives an empty
// map after a recorded failure.
std::map<std::string, Expected> expectedFromIpJson(const std::string& json) {
    std::map<std::string, Expected> result;
    YSmartPtr<YObject> root = YJSON::objectWithString(YString::stringWithUTF8String(json.c_str()));
    YSmartPtr<YArray> links = yQueryPtr<YArray>(root.get());
    // Not a fatal assertion, because those need a function returning void; the check below does
    // the early return.
    EXPECT_TRUE(links) << json;
    if (!links)
        return result;
    for (uint64_t i = 0; i < links->count(); ++i) {
        YSmartPtr<YDictionary> link = links->objectAtIndexAs<YDictionary>(i);
        // Flags belong to the link, so they are collected once and shared by all the labels found
        // on it.
        std::set<std::string> flags;
        if (YSmartPtr<YArray> list = yQueryPtr<YArray>(link->objectForKey(YSTR("flags")).get()))
            for (uint64_t j = 0; j < list->count(); ++j)
                flags.insert(yQuery<YString>(list->objectAtIndexNoRetain(j))->UTF8String());
        YSmartPtr<YArray> infos = yQueryPtr<YArray>(link->objectForKey(YSTR("addr_info")).get());
        for (uint64_t j = 0; infos && j < infos->count(); ++j) {
            YSmartPtr<YDictionary> info = infos->objectAtIndexAs<YDictionary>(j);
            YSmartPtr<YString> family = info->stringForKey(YSTR("family"));
            if (!family || std::string(family->UTF8String()) != "inet")
                continue;
            // Secondary addresses are left out because the expected view holds only the primary
            // address of a label.
            if (flag(info, "secondary"))
                continue;
            YSmartPtr<YString> label = info->stringForKey(YSTR("label"));
            // An address can carry a label of its own, such as "eth0:1", and is then listed under
            // it. Without a label the link's name is used.
            std::string name = label ? label->UTF8String() : link->stringForKey(YSTR("ifname"))->UTF8String();
            // The first primary address of a name wins; later ones on the same label must not
            // overwrite it.
            if (result.count(name))
                continue;
            Expected expected;
            expected.address = info->stringForKey(YSTR("local"))->UTF8String();
            expected.netmask = netmaskForPrefix(info->intForKey(YSTR("prefixlen")));
            if (YSmartPtr<YString> broadcast = info->stringForKey(YSTR("broadcast")))
                expected.broadcast = broadcast->UTF8String();
            expected.up = flags.count("UP") > 0;
            expected.loopback = flags.count("LOOPBACK") > 0;
            result[name] = expected;
        }
    }
    return result;
}

// Compares the rows of interfaces(true) with ip's view of the same network namespace.
void expectMatchesIp(const std::vector<Row>& rows, const std::map<std::string, Expected>& expected) {
    std::set<std::string> names;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        names.insert(row.name);
        // With the full list, the order index runs from 0 without gaps, in row order.
        EXPECT_EQ(row.order, static_cast<int>(i));
        auto it = expected.find(row.name);
        ASSERT_NE(it, expected.end()) << "not listed by ip";
        EXPECT_EQ(row.address, it->second.address);
        ASSERT_TRUE(row.hasAddresses);
        EXPECT_EQ(row.addresses, std::vector<std::string>{it->second.address});
        EXPECT_EQ(row.netmask, it->second.netmask);
        EXPECT_EQ(row.up, it->second.up);
        EXPECT_EQ(row.loopback, it->second.loopback);
        if (!it->second.broadcast.empty()) {
            EXPECT_EQ(row.bcast, it->second.broadcast);
        } else if (!row.bcast.empty()) {
            EXPECT_EQ(row.bcast, "0.0.0.0");
        }
    }
    for (const auto& [name, value] : expected)
        EXPECT_TRUE(names.count(name)) << name << " listed by ip only";
}

TEST(YNetIfaceListTest, RegistryAnswersThePosixList) {
    YSmartPtr<YNetIfaceList> list = YNetIfaceList::netIfaceList();
    ASSERT_TRUE(list);
    EXPECT_STREQ(list->className(), "YNetIfaceListPosix");
    EXPECT_FALSE(list->primaryInterfaceName());
    YSmartPtr<YString> name = YString::stringWithUTF8String("eth7");
    // Compares pointers, not text: the same string object has to come back.
    EXPECT_EQ(list->friendlyNameForInterface(name).get(), name.get());
    EXPECT_EQ(list->reservedSlot14(), 0);
    EXPECT_EQ(list->reservedSlot15(), 0);
    EXPECT_FALSE(list->reservedSlot17());
    EXPECT_FALSE(list->reservedSlot18());
    EXPECT_EQ(list->reservedSlot20(), -1);
}

TEST(YNetIfaceListTest, MatchesIpAddrOnThisMachine) {
    std::string json;
    // The machine's configuration is read twice, here and a moment later through the list, so an
    // interface changing in between would make the two views differ.
    ASSERT_EQ(runCommand("ip -json addr", &json), 0) << json;
    YSmartPtr<YNetIfaceList> list = YNetIfaceList::netIfaceList();
    ASSERT_TRUE(list);
    std::vector<Row> all = rowsOf(list->interfaces(true));
    std::map<std::string, Expected> expected = expectedFromIpJson(json);
    expectMatchesIp(all, expected);

    // The active subset: up, with an address, not the loopback; in the same order.
    std::vector<std::string> activeNames;
    std::vector<std::string> activeAddressTexts;
    for (const Row& row : all) {
        if (row.up && !row.address.empty() && !row.loopback) {
            activeNames.push_back(row.name);
            // All addresses of the row are appended, not just its main one, since activeAddresses
            // is compared with the flattened lists.
            activeAddressTexts.insert(activeAddressTexts.end(), row.addresses.begin(), row.addresses.end());
        }
    }
    std::vector<std::string> gotActive;
    for (const Row& row : rowsOf(list->interfaces(false)))
        gotActive.push_back(row.name);
    EXPECT_EQ(gotActive, activeNames);

    std::vector<std::string> gotAddresses;
    YSmartPtr<YMutableArray> addresses = list->activeAddresses();
    ASSERT_TRUE(addresses);
    for (uint64_t i = 0; i < addresses->count(); ++i)
        gotAddresses.push_back(addressText(addresses->objectAtIndexNoRetain(i)));
    EXPECT_EQ(gotAddresses, activeAddressTexts);

    YSmartPtr<YMutableDictionary> byName = list->allInterfacesByName();
    // Equal counts show that no two rows share a name, as a duplicate would collapse into one key.
    EXPECT_EQ(byName->count(), all.size());
    for (const Row& row : all)
        EXPECT_TRUE(byName->objectForKey(YString::stringWithUTF8String(row.name.c_str())));
    EXPECT_EQ(list->activeInterfacesByName()->count(), activeNames.size());
}

// Two records of one name, an IPv6 record, a link-layer record (family 18) and a cut-off record,
// as the configuration walk sees them.
TEST(YNetIfaceListTest, RecordWalkMergesNamesAndSkipsOtherFamilies) {
    std::vector<ifreq> records(4);
    // Zeroing first matters: strncpy copies at most IFNAMSIZ - 1 characters, and the zero left
    // behind ends the name.
    memset(records.data(), 0, records.size() * sizeof(ifreq));
    auto setIPv4 = [](ifreq* record, const char* name, const char* address) {
        strncpy(record->ifr_name, name, IFNAMSIZ - 1);
        sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&record->ifr_addr);
        in->sin_family = AF_INET;
        inet_pton(AF_INET, address, &in->sin_addr);
    };
    setIPv4(&records[0], "lo", "127.0.0.1");
    setIPv4(&records[1], "lo", "127.0.0.2");
    strncpy(records[2].ifr_name, "yk-link", IFNAMSIZ - 1);
    records[2].ifr_addr.sa_family = 18;
    strncpy(records[3].ifr_name, "yk-six", IFNAMSIZ - 1);
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "fd00::7", &six.sin6_addr);
    // The IPv6 socket address is 28 bytes and larger than the record's union, so the copy is
    // limited to the union's size. On 64-bit Linux that is 24 bytes, which still holds the whole
    // address and loses only the scope id.
    memcpy(&records[3].ifr_ifru, &six, sizeof(records[3].ifr_ifru));
    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(records.data()),
                               reinterpret_cast<uint8_t*>(records.data() + records.size()));
    // Half a record at the end is not read.
    bytes.insert(bytes.end(), 20, 0x41);

    // The walk gets a socket besides the records, which hold just a name and an address; flags and
    // netmask are in neither.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    YSmartPtr<YNetIfaceListPosix> list(new YNetIfaceListPosix());
    YSmartPtr<YMutableArray> result = YMutableArray::array();
    list->addRecords(fd, bytes.data(), bytes.size(), result);
    close(fd);

    std::vector<Row> rows = rowsOf(result);
    // Four whole records give three rows, because the two named "lo" share one and the filler adds
    // none.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "lo");
    EXPECT_EQ(rows[0].order, 0);
    // The later record of the same name replaces the earlier address, in the main field and in the
    // list alike.
    EXPECT_EQ(rows[0].address, "127.0.0.2");
    EXPECT_EQ(rows[0].addresses, std::vector<std::string>{"127.0.0.2"});
    EXPECT_TRUE(rows[0].loopback);
    EXPECT_EQ(rows[0].netmask, "255.0.0.0");
    EXPECT_EQ(rows[1].name, "yk-link");
    // The index counts distinct names, not records: this is the third record but the second row.
    EXPECT_EQ(rows[1].order, 1);
    // A record of another family still lists its interface, only without any address entry.
    EXPECT_FALSE(rows[1].hasAddresses);
    EXPECT_EQ(rows[1].address, "");
    EXPECT_EQ(rows[2].name, "yk-six");
    ASSERT_EQ(rows[2].addresses.size(), 1u);
    // Both sides go through the address class, so the test does not depend on how it spells an
    // IPv6 address.
    EXPECT_EQ(YSocketAddress::addressWithString("fd00::7")->addressString()->UTF8String(),
              rows[2].addresses[0]);
    // An IPv6 address goes into the list but leaves the main address absent.
    EXPECT_EQ(rows[2].address, "");
    EXPECT_FALSE(rows[2].up);
}

// A network namespace of the test's own, deleted again in TearDown. Interfaces are created inside
// it, so their names cannot clash with the machine's or another test's.
class YNetIfaceListNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        // The process id separates parallel test processes and the counter separates tests within
        // one process.
        m_name = "yk-ifl-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        std::string output;
        if (!ytest::requirePeer(runCommand("ip netns add " + m_name, &output) == 0, "network namespaces (ip netns add: " + output + ")"))
            return;
        // Set only once the namespace exists, so TearDown does not try to delete one that was not
        // created.
        m_created = true;
        ASSERT_TRUE(m_temporary.valid());
    }

    void TearDown() override {
        if (m_created)
            runCommand("ip netns del " + m_name);
    }

    // Runs ip's batch mode inside the namespace.
    void runBatch(const std::string& commands) {
        std::string path = m_directory + "/batch";
        FILE* file = fopen(path.c_str(), "w");
        ASSERT_TRUE(file);
        fputs(commands.c_str(), file);
        // Closing flushes the commands to disk; ip opens the file by name next and has to find all
        // of them.
        fclose(file);
        std::string output;
        ASSERT_EQ(runCommand("ip -n " + m_name + " -batch " + path, &output), 0) << output;
    }

    // interfaces(includeAll) read by a forked child that has entered the namespace.
    std::vector<Row> interfacesInNamespace(bool includeAll) {
        std::string path = "/run/netns/" + m_name;
        // Opened before the fork; the child uses the inherited descriptor, and the parent closes
        // its copy after the child has ended.
        int nsFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(nsFd, 0) << path;
        if (nsFd < 0)
            return {};
        const ytest::ChildRun run = ytest::runInChild(
            [&](std::string& text) {
                // The exit statuses tell the failures apart in the parent's message: 2 for not
                // entering the namespace, 3 for having no list object.
                if (setns(nsFd, CLONE_NEWNET) != 0)
                    return 2;
                YSmartPtr<YNetIfaceList> list = YNetIfaceList::netIfaceList();
                if (!list)
                    return 3;
                text = encodeRows(rowsOf(list->interfaces(includeAll)));
                text += "active-addresses";
                YSmartPtr<YMutableArray> active = list->activeAddresses();
                for (uint64_t i = 0; i < active->count(); ++i)
                    text += " " + addressText(active->objectAtIndexNoRetain(i));
                text += "\n";
                return 0;
            },
            10);
        close(nsFd);
        EXPECT_FALSE(run.timedOut) << "child did not answer";
        EXPECT_TRUE(run.started && run.status == 0) << run.status << " signal " << run.signal;
        std::string text = run.report;
        size_t marker = text.find("active-addresses");
        if (marker != std::string::npos) {
            m_activeAddresses = text.substr(marker + strlen("active-addresses"));
            while (!m_activeAddresses.empty() && m_activeAddresses.back() == '\n')
                m_activeAddresses.pop_back();
            // Removes the marker line so that only row lines reach decodeRows.
            text.resize(marker);
        }
        return decodeRows(text);
    }

    std::string m_name;
    ytest::TemporaryDirectory m_temporary{"yk-ifl"};
    // Refers into m_temporary, which therefore has to be declared, and so constructed, before it.
    const std::string& m_directory = m_temporary.path();
    std::string m_activeAddresses;
    bool m_created = false;
};

TEST_F(YNetIfaceListNamespaceTest, VethPairInsideNamespace) {
    // The peer is registered first, so yk0 follows the loopback as the second device.
    runBatch(
        "link set lo up\n"
        "link add name yk1 type veth peer name yk0\n"
        "addr add 10.77.1.1/24 broadcast 10.77.1.255 dev yk0\n"
        "addr add 10.77.2.1/24 dev yk1\n"
        "link set yk0 up\n");

    std::vector<Row> all = interfacesInNamespace(true);
    std::string json;
    // Run from outside the namespace with -n, so ip describes the same devices the child saw.
    ASSERT_EQ(runCommand("ip -n " + m_name + " -json addr", &json), 0) << json;
    expectMatchesIp(all, expectedFromIpJson(json));
    ASSERT_EQ(all.size(), 3u);

    const Row* loopback = findRow(all, "lo");
    ASSERT_TRUE(loopback);
    EXPECT_EQ(loopback->order, 0);
    EXPECT_TRUE(loopback->up && loopback->loopback);

    const Row* up = findRow(all, "yk0");
    ASSERT_TRUE(up);
    EXPECT_EQ(up->order, 1);
    EXPECT_TRUE(up->up);
    EXPECT_FALSE(up->loopback);
    EXPECT_EQ(up->address, "10.77.1.1");
    EXPECT_EQ(up->bcast, "10.77.1.255");
    EXPECT_EQ(up->netmask, "255.255.255.0");

    // Down with an address: listed, but not active.
    const Row* down = findRow(all, "yk1");
    ASSERT_TRUE(down);
    EXPECT_FALSE(down->up);
    EXPECT_EQ(down->address, "10.77.2.1");

    std::vector<Row> active = interfacesInNamespace(false);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].name, "yk0");
    // The active list keeps the index from the full list: yk0 is the only row here, yet its index
    // stays 1 rather than becoming 0.
    EXPECT_EQ(active[0].order, 1);
    // Left by the latest interfacesInNamespace call. The address of yk1 is missing because that
    // interface is down.
    EXPECT_EQ(m_activeAddresses, " 10.77.1.1");
}

TEST_F(YNetIfaceListNamespaceTest, NoActiveInterfaceGivesEmptyLists) {
    // Only the loopback is up: nothing is active.
    runBatch("link set lo up\n");
    std::vector<Row> all = interfacesInNamespace(true);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "lo");
    // This call also refreshes m_activeAddresses, which the next line reads.
    EXPECT_TRUE(interfacesInNamespace(false).empty());
    EXPECT_EQ(m_activeAddresses, "");
}

TEST_F(YNetIfaceListNamespaceTest, LongListIsCutToTheConfigurationBuffer) {
    // The loopback plus 110 addressed interfaces: more records than 4096 bytes hold.
    std::string commands = "link set lo up\n";
    // Each pass adds two interfaces with a subnet of their own, so 55 passes make 110. They are
    // never brought up, which does not matter for the full list.
    for (int i = 0; i < 55; ++i) {
        std::string a = "yka" + std::to_string(i);
        std::string b = "ykb" + std::to_string(i);
        commands += "link add name " + a + " type veth peer name " + b + "\n";
        commands += "addr add 10.78." + std::to_string(i) + ".1/24 dev " + a + "\n";
        commands += "addr add 10.79." + std::to_string(i) + ".1/24 dev " + b + "\n";
    }
    runBatch(commands);
    std::vector<Row> all = interfacesInNamespace(true);
    // With 40-byte records, 111 interfaces would need 4440 bytes. Only 102 whole records fit into
    // 4096, taking 4080 bytes, and the 16 left over cannot hold another.
    EXPECT_EQ(all.size(), 4096u / sizeof(ifreq));
    // States the number outright, so a platform with another record size fails here even if the
    // division above agrees.
    EXPECT_EQ(all.size(), 102u);
}

}  // namespace
