// The accounts a service can run under, and what registering one means: the account
// name the Service Control Manager is given and the service type it accepts with it.
// A user account also needs its password, which /install asks for and never stores. Portable (standard library only): the pack tool checks descriptors
// with it and an installer builder registers the same names, so the three never
// disagree about an account word.
#pragma once
#include <string_view>

enum class ServiceAccountKind {
    LocalSystem,     // the default: no account name is registered
    LocalService,    // NT AUTHORITY\LocalService
    NetworkService,  // NT AUTHORITY\NetworkService
    Virtual,         // NT SERVICE\<service name>, the service's own virtual account
    ManagedGroup,    // DOMAIN\name$, a group managed service account (Windows keeps its password)
    User,            // DOMAIN\name, .\name (this machine) or name@domain: needs its password
    Unknown,         // any other word
};

struct ServiceAccount {
    ServiceAccountKind kind = ServiceAccountKind::Unknown;
    // The registered name is `prefix` followed by `name`; both are empty for LocalSystem.
    std::string_view prefix;
    std::string_view name;
};

// What a descriptor may say, for messages that refuse anything else.
inline constexpr char serviceAccountChoices[] =
    "\"LocalSystem\", \"LocalService\", \"NetworkService\", \"virtual\" (the service's own account "
    "NT SERVICE\\<service name>), a group managed service account \"DOMAIN\\name$\" or a user account "
    "\"DOMAIN\\name\", \".\\name\" or \"name@domain\" (its password is asked for at /install)";

namespace serviceaccount_detail {

// Characters Windows allows in neither a domain nor an account name.
constexpr bool isNameCharacter(char c) {
    return static_cast<unsigned char>(c) >= 32 && std::string_view("\"/\\[]:;|=,+*?<>@").find(c) == std::string_view::npos;
}

constexpr bool isNamePart(std::string_view part) {
    if (part.empty()) return false;
    for (char c : part)
        if (!isNameCharacter(c)) return false;
    return true;
}

// A domain as a user principal name ends: letters, digits, dots and hyphens.
constexpr bool isDomainName(std::string_view part) {
    if (part.empty() || part.front() == '.' || part.back() == '.') return false;
    for (char c : part)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
            return false;
    return true;
}

constexpr bool isUserAccount(std::string_view word) {
    if (word.empty() || word.back() == '$') return false;
    size_t slash = word.find('\\');
    if (slash != std::string_view::npos)
        return (word.substr(0, slash) == "." || isNamePart(word.substr(0, slash))) && isNamePart(word.substr(slash + 1));
    size_t at = word.find('@');
    return at != std::string_view::npos && isNamePart(word.substr(0, at)) && isDomainName(word.substr(at + 1));
}

}  // namespace serviceaccount_detail

// `word` is the account setting as stored; `serviceName` the name the service is
// registered under (a virtual account is named after it).
constexpr ServiceAccount serviceAccount(std::string_view word, std::string_view serviceName) {
    using K = ServiceAccountKind;
    if (word == "LocalSystem") return {K::LocalSystem, {}, {}};
    if (word == "LocalService") return {K::LocalService, "NT AUTHORITY\\", "LocalService"};
    if (word == "NetworkService") return {K::NetworkService, "NT AUTHORITY\\", "NetworkService"};
    if (word == "virtual") return {K::Virtual, "NT SERVICE\\", serviceName};
    size_t slash = word.find('\\');
    if (word.size() > 1 && word.back() == '$' && slash != std::string_view::npos &&
        serviceaccount_detail::isNamePart(word.substr(0, slash)) &&
        serviceaccount_detail::isNamePart(word.substr(slash + 1, word.size() - slash - 2)))
        return {K::ManagedGroup, {}, word};
    if (serviceaccount_detail::isUserAccount(word)) return {K::User, {}, word};
    return {K::Unknown, {}, {}};
}

constexpr bool registersAccount(const ServiceAccount& account) {
    return account.kind != ServiceAccountKind::LocalSystem && account.kind != ServiceAccountKind::Unknown;
}

// SERVICE_WIN32_OWN_PROCESS, with SERVICE_INTERACTIVE_PROCESS only for LocalSystem:
// Windows refuses an interactive service under any other account.
constexpr unsigned long serviceTypeFor(const ServiceAccount& account, bool interactive) {
    return interactive && account.kind == ServiceAccountKind::LocalSystem ? 0x110 : 0x10;
}

// Whether the name a service is registered under (as QueryServiceConfig returns it)
// stands for a user account, the only kind with a password.
constexpr bool hasPassword(std::string_view registered) {
    auto startsWith = [&](std::string_view prefix) {
        if (registered.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if ((registered[i] | 0x20) != (prefix[i] | 0x20)) return false;
        return true;
    };
    return serviceaccount_detail::isUserAccount(registered) && !startsWith("NT AUTHORITY\\") &&
           !startsWith("NT SERVICE\\");
}
