#include "privatefolder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct Entry {
    BYTE type;
    BYTE flags;
    ACCESS_MASK mask;
    std::string sid;
};

std::string sidBytes(PSID sid) { return std::string(static_cast<const char*>(sid), GetLengthSid(sid)); }

std::vector<Entry> entriesOf(const ACL* acl) {
    std::vector<Entry> entries;
    for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(const_cast<ACL*>(acl), i, &ace)) break;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        entries.push_back({allowed->Header.AceType, allowed->Header.AceFlags, allowed->Mask,
                           sidBytes(reinterpret_cast<PSID>(&allowed->SidStart))});
    }
    return entries;
}

std::string wellKnownSid(WELL_KNOWN_SID_TYPE type) {
    alignas(DWORD) BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    EXPECT_TRUE(CreateWellKnownSid(type, nullptr, sid, &size));
    return sidBytes(sid);
}

std::string processUserSid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    alignas(DWORD) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD needed = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed));
    CloseHandle(token);
    return sidBytes(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

// Full control for exactly the process's user, SYSTEM and Administrators, handed down
// to files and folders inside, and nothing taken over from the parent.
void expectPrivate(const ACL* acl, SECURITY_DESCRIPTOR_CONTROL control, const char* what) {
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << what;
    std::vector<Entry> entries = entriesOf(acl);
    ASSERT_EQ(entries.size(), 3u) << what;
    std::set<std::string> sids;
    for (const Entry& e : entries) {
        EXPECT_EQ(e.type, ACCESS_ALLOWED_ACE_TYPE) << what;
        EXPECT_EQ(e.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE), OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)
            << what;
        EXPECT_EQ(e.flags & INHERITED_ACE, 0) << what;
        EXPECT_EQ(e.mask & FILE_ALL_ACCESS, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS)) << what;
        sids.insert(e.sid);
    }
    EXPECT_EQ(sids, (std::set<std::string>{processUserSid(), wellKnownSid(WinLocalSystemSid),
                                                  wellKnownSid(WinBuiltinAdministratorsSid)}))
        << what;
}

TEST(PrivateFolder, TheAccessListAsBuiltAdmitsOnlyTheUserSystemAndAdministrators) {
    PrivateSecurity security;
    ASSERT_TRUE(buildPrivateSecurity(security));
    BOOL present = FALSE, defaulted = FALSE;
    ACL* acl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(&security.descriptor, &present, &acl, &defaulted));
    ASSERT_TRUE(present);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(&security.descriptor, &control, &revision));
    expectPrivate(acl, control, "as built");
    EXPECT_EQ(security.attributes.lpSecurityDescriptor, &security.descriptor);
    EXPECT_FALSE(security.attributes.bInheritHandle);
}

// Wine keeps no access list given at creation (it derives one from the Unix mode bits),
// so the list is checked as built, above; here the creation itself.
TEST(PrivateFolder, AFolderIsCreatedNewAndNeverReused) {
    char temp[MAX_PATH + 1];
    GetTempPathA(MAX_PATH + 1, temp);
    std::string path = std::string(temp) + "tarvo-private-" + std::to_string(GetCurrentProcessId());
    RemoveDirectoryA(path.c_str());
    ASSERT_TRUE(createPrivateDirectory(path.c_str()));
    EXPECT_FALSE(createPrivateDirectory(path.c_str())) << "an existing folder was adopted";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    RemoveDirectoryA(path.c_str());
    std::string file = path + ".txt";
    HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_FALSE(createPrivateDirectory(file.c_str())) << "a file took the name";
    DeleteFileA(file.c_str());
}

TEST(PrivateFolder, RandomNumbersDiffer) {
    std::set<unsigned> seen;
    for (int i = 0; i < 16; ++i) {
        unsigned value = 0;
        ASSERT_TRUE(secureRandom(value));
        seen.insert(value);
    }
    EXPECT_GT(seen.size(), 8u) << "the same few numbers again and again";
}

}  // namespace
