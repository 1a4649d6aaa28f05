// tarvo-pack msi, run as a process with wixl behind it: what the package's tables
// register for the service, that two builds give the same bytes whatever the files'
// times, that the package code follows the content, and that a bad descriptor is
// refused with its position before anything is written. The package installed under
// Wine is tested in tests/e2e/msi_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "blockwriter.h"
#include "clifixture.h"
#include "configkeys.h"
#include "guid.h"
#include "msipackage.h"
#include "packagestamp.h"

namespace tarvo::packtest {
namespace {

const std::string serviceTables = R"toml([service]
name = "Quendro [main] $(x)"
description = "Serves {all} [ProductName] 100%"
dependencies = ["Tcpip", "EventLog"]
[launcher]
kind = "service"
[application]
main-class = "com.example.Main"
)toml";

const std::string packageTable = R"toml([package]
product = "Quendro"
manufacturer = "Quendro Example"
version = "1.2.0"
upgrade-code = "6c1b7a52-3e0f-4b8e-9d51-2f6a0c4e9a11"
install-folder = "Quendro"
root = 'dist'
launcher = 'bin\quendro.exe'
)toml";

class MsiCli : public PackCli {
protected:
    MsiCli() {
        fs::create_directories(dir / "dist" / "bin");
        fs::create_directories(dir / "dist" / "lib");
        fs::create_directories(dir / "dist" / "logs");
        writeText("dist/lib/app.jar", "application classes");
        writeText("dist/bin/quendro.exe", "a stale launcher, replaced by the packed one");
        writeText("app.toml", serviceTables + packageTable);
    }

    CliResult msi(const std::vector<std::string>& args, const std::string& environment = "") {
        std::vector<std::string> all = {"msi", path("app.toml"), "--launcher", path("launcher.exe")};
        all.insert(all.end(), args.begin(), args.end());
        std::string command = environment + " " + shellQuote(TARVO_PACK_EXE);
        for (const auto& a : all) command += " " + shellQuote(a);
        command += " >" + shellQuote(path("stdout")) + " 2>" + shellQuote(path("stderr"));
        int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(path("stdout")), slurp(path("stderr"))};
    }

    // A table of the package as msiinfo exports it, without its three header lines.
    std::string table(const std::string& package, const std::string& name) {
        std::string out = path("table.txt");
        std::system(("msiinfo export " + shellQuote(path(package)) + " " + name + " >" + shellQuote(out)).c_str());
        std::string text;
        for (char c : slurp(out))
            if (c != '\r') text += c;
        for (int i = 0; i < 3 && text.find('\n') != std::string::npos; ++i) text.erase(0, text.find('\n') + 1);
        return text;
    }
};

TEST_F(MsiCli, TheServiceTablesRegisterWhatInstallRegisters) {
    CliResult r = msi({"-o", path("app.msi")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    // Own process and interactive (0x110), automatic start for a service launcher, normal
    // error control, the dependencies in order, LocalSystem (no account). Brackets,
    // braces and "(" after "$" are escaped, so the installer shows them as written.
    std::string launcherComponent = table("app.msi", "File");
    std::smatch file;
    ASSERT_TRUE(std::regex_search(launcherComponent, file, std::regex("\n?(f_[0-9a-f]+)\t(c_[0-9a-f]+)\tquendro.exe\t([0-9]+)\t")))
        << launcherComponent;
    // The account and the password come from SERVICEACCOUNT and SERVICEPASSWORD.
    EXPECT_EQ(table("app.msi", "ServiceInstall"),
              "Service\tQuendro [\\[]main[\\]] $[\\(]x)\tQuendro [\\[]main[\\]] $[\\(]x)\t272\t2\t1\t\tTcpip[~]EventLog[~][~]"
              "\t[SERVICEACCOUNT]\t[SERVICEPASSWORD]\t\t" + file[2].str() + "\tServes [\\{]all[\\}] [\\[]ProductName[\\]] 100%\n");
    // Started at install, stopped at install and uninstall, removed at uninstall, waited for.
    EXPECT_EQ(table("app.msi", "ServiceControl"),
              "ServiceControl\tQuendro [\\[]main[\\]] $[\\(]x)\t163\t\t1\t" + file[2].str() + "\n");
    // The stale launcher of the tree is replaced by the one packed from the descriptor.
    pack::Block block;
    std::vector<pack::Diagnostic> problems;
    ASSERT_TRUE(pack::readDescriptor(serviceTables, "app.toml", nullptr, block, problems));
    EXPECT_EQ(std::stoul(file[3].str()), image.size() + pack::serializeBlock(block).size());
    std::string files = table("app.msi", "File");
    EXPECT_EQ(std::count(files.begin(), files.end(), '\n'), 2) << files;

    std::string properties = table("app.msi", "Property");
    pack::PackageSettings settings;
    settings.upgradeCode = "{6C1B7A52-3E0F-4B8E-9D51-2F6A0C4E9A11}";
    settings.version = "1.2.0";
    EXPECT_NE(properties.find("ProductCode\t" + pack::productCode(settings) + "\n"), std::string::npos) << properties;
    EXPECT_NE(properties.find("UpgradeCode\t{6C1B7A52-3E0F-4B8E-9D51-2F6A0C4E9A11}\n"), std::string::npos);
    EXPECT_NE(properties.find("ProductVersion\t1.2.0\n"), std::string::npos);
    // LocalSystem unless SERVICEACCOUNT names another; the password never in the log.
    EXPECT_NE(properties.find("SERVICEACCOUNT\tLocalSystem\n"), std::string::npos) << properties;
    EXPECT_NE(properties.find("MsiHiddenProperties\tSERVICEPASSWORD\n"), std::string::npos) << properties;
    // A downgrade is refused by a launch condition, and so is a user account without a
    // password, and (the service being interactive) any account but LocalSystem; the
    // empty logs folder is created.
    std::string conditions = table("app.msi", "LaunchCondition");
    for (const char* row :
         {"NOT WIX_DOWNGRADE_DETECTED\tA newer version of [ProductName] is already installed.\n",
          "Installed OR SERVICEPASSWORD OR SERVICEACCOUNT~=\"LocalSystem\" OR SERVICEACCOUNT~<<\"NT AUTHORITY\\\" OR "
          "SERVICEACCOUNT~<<\"NT SERVICE\\\" OR SERVICEACCOUNT>>\"$\"\tSERVICEACCOUNT names a user account, which needs "
          "its password: give it as SERVICEPASSWORD=... on msiexec's command line.\n",
          "Installed OR SERVICEACCOUNT~=\"LocalSystem\"\tThis package registers an interactive service, which runs as "
          "LocalSystem only: leave SERVICEACCOUNT out.\n"})
        EXPECT_NE(conditions.find(row), std::string::npos) << row << "\n" << conditions;
    EXPECT_EQ(std::count(conditions.begin(), conditions.end(), '\n'), 3) << conditions;
    // The launcher sets up a user account once the service exists, when a password came.
    EXPECT_EQ(table("app.msi", "CustomAction"), "ConfigureAccess\t3090\t" + file[1].str() + "\t/configure-access\t\n");
    // Once the service is registered and before it starts; the older version is still
    // removed right after InstallValidate.
    std::string sequence = table("app.msi", "InstallExecuteSequence");
    EXPECT_NE(sequence.find("ConfigureAccess\tNOT REMOVE~=\"ALL\" AND SERVICEPASSWORD\t5850\n"), std::string::npos)
        << sequence;
    EXPECT_NE(sequence.find("InstallServices\tVersionNT\t5800\n"), std::string::npos) << sequence;
    EXPECT_NE(sequence.find("StartServices\tVersionNT\t5900\n"), std::string::npos) << sequence;
    EXPECT_NE(sequence.find("RemoveExistingProducts\t\t1401\n"), std::string::npos) << sequence;
    EXPECT_NE(table("app.msi", "CreateFolder").find("\n"), std::string::npos);
}

TEST(MsiService, RegistrationFollowsTheLauncherKindAndTheDependencyList) {
    struct Case {
        std::vector<std::pair<int32_t, std::string>> strings;
        uint32_t startType;
        std::vector<std::string> dependencies;
        std::string displayName = "svc";
    };
    const Case cases[] = {
        {{{ServiceName, "svc"}, {LauncherType, "4"}}, 2, {}},
        {{{ServiceName, "svc"}, {LauncherType, "0"}}, 3, {}},
        {{{ServiceName, "svc"}}, 3, {}},
        {{{ServiceName, "svc"}, {ServiceDependencies, ",a,,b c,"}}, 3, {"a", "b c"}},
        // a later record wins, as in the launcher
        {{{ServiceName, "svc"}, {LauncherType, "1"}, {LauncherType, "4"}}, 2, {}},
        // the display name is Latin-1 in the block, UTF-8 in the package
        {{{ServiceName, "svc"}, {ServiceDisplayName, "Caf\xE9 Server"}}, 3, {}, "Caf\xC3\xA9 Server"},
        {{{ServiceName, "svc"}, {ServiceDisplayName, ""}}, 3, {}},
    };
    for (const Case& c : cases) {
        pack::Block block;
        block.strings = c.strings;
        block.messages = {{MessageServiceDescription, u"d\u00E9j\u00E0"}};
        pack::ServiceRegistration service = pack::serviceRegistration(block);
        EXPECT_EQ(service.name, "svc");
        EXPECT_EQ(service.displayName, c.displayName);
        EXPECT_EQ(service.type, 0x110u);
        EXPECT_EQ(service.startType, c.startType);
        EXPECT_EQ(service.dependencies, c.dependencies);
        EXPECT_EQ(service.description, "d\xC3\xA9j\xC3\xA0");
        EXPECT_EQ(service.account, "");
    }
}

// The account /install would register, with the service type Windows accepts for it.
TEST(MsiService, TheAccountIsRegisteredAsInstallRegistersIt) {
    struct Case {
        const char* word;  // nullptr: no account setting
        const char* account;
        uint32_t type;
    };
    const Case cases[] = {
        {nullptr, "", 0x110},
        {"LocalSystem", "", 0x110},
        {"LocalService", "NT AUTHORITY\\LocalService", 0x10},
        {"NetworkService", "NT AUTHORITY\\NetworkService", 0x10},
        {"virtual", "NT SERVICE\\svc one", 0x10},
        {"CORP\\app-svc$", "CORP\\app-svc$", 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word ? c.word : "(none)");
        pack::Block block;
        block.strings = {{ServiceName, "svc one"}};
        if (c.word) block.strings.emplace_back(RunAsAccount, c.word);
        pack::ServiceRegistration service = pack::serviceRegistration(block);
        EXPECT_EQ(service.account, c.account);
        EXPECT_EQ(service.type, c.type);
    }
}

TEST_F(MsiCli, AServiceAccountReachesTheServiceTable) {
    std::string descriptor = serviceTables + packageTable;
    descriptor.insert(descriptor.find("[service]\n") + 10, "account = \"NetworkService\"\n");
    writeText("app.toml", descriptor);
    CliResult r = msi({"-o", path("account.msi")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string row = table("account.msi", "ServiceInstall");
    // Type 16 (no interactive bit); the account is SERVICEACCOUNT's default.
    EXPECT_NE(row.find("\t16\t2\t1\t\tTcpip[~]EventLog[~][~]\t[SERVICEACCOUNT]\t[SERVICEPASSWORD]\t"), std::string::npos)
        << row;
    EXPECT_NE(table("account.msi", "Property").find("SERVICEACCOUNT\tNT AUTHORITY\\NetworkService\n"),
              std::string::npos);
    // Only an interactive service is refused any other account.
    EXPECT_EQ(table("account.msi", "LaunchCondition").find("interactive"), std::string::npos);

    // The virtual account of a name WiX would read as a variable cannot be a default.
    descriptor = serviceTables + packageTable;
    descriptor.insert(descriptor.find("[service]\n") + 10, "account = \"virtual\"\n");
    writeText("app.toml", descriptor);
    r = msi({"-o", path("virtual.msi")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, path("app.toml") + ":2:11: service.account \"virtual\" names NT SERVICE\\<service.name>, which holds "
                                        "\"$(\" or \"!(\": a package cannot give it as SERVICEACCOUNT's default (WiX reads "
                                        "a variable)\n");
    EXPECT_FALSE(fs::exists(path("virtual.msi")));
}

// A user account is the default of SERVICEACCOUNT; controllers, privileges or a SID
// type make the launcher's /configure-access run at every installation.
TEST_F(MsiCli, AUserAccountAndTheAccessSettingsReachThePackage) {
    struct Case {
        const char* settings;
        const char* account;
        const char* condition;
    };
    const Case cases[] = {
        {"account = 'CORP\\svc'\n", "CORP\\svc", "NOT REMOVE~=\"ALL\" AND SERVICEPASSWORD"},
        {"controllers = ['CORP\\Operators']\n", "LocalSystem", "NOT REMOVE~=\"ALL\""},
        {"privileges = ['SeChangeNotifyPrivilege']\n", "LocalSystem", "NOT REMOVE~=\"ALL\""},
        {"sid-type = 'restricted'\n", "LocalSystem", "NOT REMOVE~=\"ALL\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        std::string descriptor = serviceTables + packageTable;
        descriptor.insert(descriptor.find("[service]\n") + 10, c.settings);
        writeText("app.toml", descriptor);
        CliResult r = msi({"-o", path("access.msi")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(table("access.msi", "Property").find("SERVICEACCOUNT\t" + std::string(c.account) + "\n"),
                  std::string::npos);
        EXPECT_NE(table("access.msi", "InstallExecuteSequence").find("ConfigureAccess\t" + std::string(c.condition) + "\t"),
                  std::string::npos)
            << table("access.msi", "InstallExecuteSequence");
    }
}

TEST_F(MsiCli, TwoBuildsGiveTheSameBytesAndThePackageCodeFollowsTheContent) {
    ASSERT_EQ(msi({"-o", path("first.msi"), "--wxs", path("first.wxs")}).exitCode, 0);
    // Other modification times of the installed files, another working folder: the same bytes.
    fs::last_write_time(dir / "dist" / "lib" / "app.jar", fs::file_time_type::clock::now() - std::chrono::hours(900));
    CliResult again = msi({"-o", path("second.msi"), "--wxs", path("second.wxs")});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    Bytes first = read("first.msi");
    EXPECT_EQ(first, read("second.msi"));
    EXPECT_EQ(slurp(path("first.wxs")), slurp(path("second.wxs")));
    EXPECT_EQ(slurp(path("first.wxs")).find(dir.string()), std::string::npos) << "the source names a local path";

    std::string code = pack::packageCodeOf(first);
    std::string canonical;
    ASSERT_TRUE(pack::parseGuid(code, canonical)) << code;
    writeText("dist/lib/app.jar", "application classes, changed");
    ASSERT_EQ(msi({"-o", path("changed.msi")}).exitCode, 0);
    EXPECT_NE(pack::packageCodeOf(read("changed.msi")), code);
    // The time stamps: 1980-01-01 unless SOURCE_DATE_EPOCH names one.
    ASSERT_EQ(msi({"-o", path("dated.msi")}, "SOURCE_DATE_EPOCH=1700000000").exitCode, 0);
    Bytes dated = read("dated.msi");
    EXPECT_NE(dated, read("changed.msi"));
    std::string info = path("info.txt");
    std::system(("TZ=UTC msiinfo suminfo " + shellQuote(path("dated.msi")) + " >" + shellQuote(info)).c_str());
    EXPECT_NE(slurp(info).find("Created: Tue Nov 14 22:13:20 2023"), std::string::npos) << slurp(info);
    std::system(("TZ=UTC msiinfo suminfo " + shellQuote(path("first.msi")) + " >" + shellQuote(info)).c_str());
    EXPECT_NE(slurp(info).find("Last saved: Tue Jan  1 00:00:00 1980"), std::string::npos) << slurp(info);
}

TEST_F(MsiCli, ProblemsAreReportedWithTheirPositionBeforeAnythingIsWritten) {
    struct Case {
        std::string descriptor;
        std::vector<std::string> args;
        std::string message;  // a distinctive part, with its position
    };
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    const std::string full = serviceTables + packageTable;
    const Case cases[] = {
        {replace(full, "upgrade-code = \"6c1b7a52-3e0f-4b8e-9d51-2f6a0c4e9a11\"\n", ""), {},
         "app.toml:9:1: package.upgrade-code is missing: add upgrade-code = \"{"},
        {replace(full, "\"1.2.0\"", "\"1.2.0.4\""), {}, "app.toml:12:11: package.version \"1.2.0.4\" is no installer version"},
        {replace(full, "\"1.2.0\"", "\"256.0\""), {}, "app.toml:12:11: package.version \"256.0\" is no installer version"},
        {replace(full, "\"1.2.0\"", "\"1.2.65536\""), {}, "is no installer version"},
        {full, {"--version", "1.x"}, "tarvo-pack: --version 1.x is no installer version"},
        {replace(full, "version = \"1.2.0\"\n", ""), {}, "app.toml:9:1: package.version is missing (or give --version)"},
        {replace(full, "'dist'", "'nowhere'"), {}, "app.toml:15:8: package.root: "},
        {replace(full, "'bin\\quendro.exe'", "'bin\\quendro'"), {}, "app.toml:16:12: package.launcher \"bin\\quendro\" must name an .exe"},
        {replace(full, "'bin\\quendro.exe'", "'..\\quendro.exe'"), {}, "app.toml:16:12: package.launcher \"..\\quendro.exe\": a step is \".\" or \"..\""},
        {replace(full, "'bin\\quendro.exe'", "'lib\\app.jar\\q.exe'"), {}, "package.launcher lib\\app.jar\\q.exe lies below the file lib\\app.jar"},
        {replace(full, "'bin\\quendro.exe'", "'lib'"), {}, "must name an .exe"},
        {replace(full, "install-folder = \"Quendro\"", "install-folder = \"a\\\\b\""), {}, "app.toml:14:18: package.install-folder holds a character"},
        {replace(full, "product = \"Quendro\"", "product = \"Q$(x)\""), {}, "app.toml:10:11: package.product holds \"$(\""},
        {replace(full, "product = \"Quendro\"", "produkt = \"Quendro\""), {}, "app.toml:10:1: unknown setting \"package.produkt\""},
        {replace(full, "upgrade-code = \"6c1b7a52-3e0f-4b8e-9d51-2f6a0c4e9a11\"", "upgrade-code = \"6c1b7a52\""), {},
         "app.toml:13:16: package.upgrade-code \"6c1b7a52\" is no GUID"},
        {replace(full, "name = \"Quendro [main] $(x)\"\n", ""), {}, "app.toml:1:1: service.name is missing"},
        {serviceTables, {}, "app.toml:1:1: package is missing"},
        {replace(full, "main-class = \"com.example.Main\"", "main-class = 7"), {}, "app.toml:8:14: application.main-class must be a text"},
    };
    for (const Case& c : cases) {
        writeText("app.toml", c.descriptor);
        CliResult r = msi(c.args.empty() ? std::vector<std::string>{"-o", path("out.msi"), "--wxs", path("out.wxs")}
                                         : [&] {
                                               std::vector<std::string> a = c.args;
                                               a.insert(a.end(), {"-o", path("out.msi"), "--wxs", path("out.wxs")});
                                               return a;
                                           }());
        EXPECT_EQ(r.exitCode, 2) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(path("out.msi")) || fs::exists(path("out.wxs"))) << c.message;
    }
    // The upgrade code offered is a fresh GUID to paste.
    writeText("app.toml", replace(full, "upgrade-code = \"6c1b7a52-3e0f-4b8e-9d51-2f6a0c4e9a11\"\n", ""));
    std::smatch offered;
    std::string err = msi({}).err;
    ASSERT_TRUE(std::regex_search(err, offered, std::regex("upgrade-code = \"(\\{[0-9A-F-]{36}\\})\"")));
    std::string canonical;
    EXPECT_TRUE(pack::parseGuid(offered[1].str(), canonical));
    EXPECT_NE(msi({}).err, err) << "the same GUID offered twice";

    writeText("app.toml", full);
    CliResult epoch = msi({"-o", path("out.msi")}, "SOURCE_DATE_EPOCH=yesterday");
    EXPECT_EQ(epoch.exitCode, 2);
    EXPECT_NE(epoch.err.find("SOURCE_DATE_EPOCH \"yesterday\" is no time a package can hold"), std::string::npos);
}

TEST_F(MsiCli, NamesThatOnlyCaseTellsApartAreRefused) {
    writeText("dist/lib/App.jar", "other classes");
    CliResult r = msi({"-o", path("out.msi")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("app.toml:15:8: package.root: \"lib\\App.jar\" and \"lib\\app.jar\" are one path on Windows"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(path("out.msi")));
}

// The descriptor's name goes into a comment of the WiX source, which "--" would end too
// early: wixl then refused the source. Installed files take such names as they are.
TEST_F(MsiCli, DoubleDashesInFileNamesStillBuildThePackage) {
    writeText("dist/lib/app--1.0.jar", "versioned classes");
    const std::pair<const char*, const char*> names[] = {
        {"my--app.toml", "my- -app.toml"}, {"a---b.toml", "a- - -b.toml"}, {"--.toml", "- -.toml"}, {"app-", "app-"}};
    for (const auto& [name, shown] : names) {
        SCOPED_TRACE(name);
        writeText(name, serviceTables + packageTable);
        fs::remove(path("out.msi"));
        CliResult r = run({"msi", path(name), "--launcher", path("launcher.exe"), "-o", path("out.msi"), "--wxs",
                           path("out.wxs")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::string wxs = slurp(path("out.wxs"));
        size_t open = wxs.find("<!--"), close = wxs.find("-->");
        ASSERT_LT(open, close);
        std::string comment = wxs.substr(open + 4, close - open - 4);
        EXPECT_EQ(comment.find("--"), std::string::npos) << comment;
        EXPECT_NE(comment.find(std::string(" from ") + shown + ". "), std::string::npos) << comment;
        EXPECT_NE(table("out.msi", "File").find("app--1.0.jar\t"), std::string::npos) << table("out.msi", "File");
    }
}

TEST(MsiVersion, AtMostThreeFieldsWithinWhatWindowsInstallerCompares) {
    const std::pair<const char*, const char*> good[] = {
        {"1", "1"}, {"1.2", "1.2"}, {"255.255.65535", "255.255.65535"}, {"01.002.0003", "1.2.3"}};
    for (auto [text, canonical] : good) {
        std::string out;
        EXPECT_EQ(pack::checkPackageVersion(text, out), "") << text;
        EXPECT_EQ(out, canonical);
    }
    for (const char* bad : {"", "1.", ".1", "1..2", "1.2.3.4", "256", "1.256", "1.2.65536", "1.2-3", "v1", "99999999999"}) {
        std::string out;
        EXPECT_NE(pack::checkPackageVersion(bad, out), "") << bad;
    }
}

}  // namespace
}  // namespace tarvo::packtest
