package com.tarvo.maven;

/** The accounts a service runs under, as the launcher registers them; a user account needs its password at install. */
final class ServiceAccount {
    private ServiceAccount() {}

    enum Kind { LOCAL_SYSTEM, LOCAL_SERVICE, NETWORK_SERVICE, VIRTUAL, MANAGED_GROUP, USER, UNKNOWN }

    static final String CHOICES = "\"LocalSystem\", \"LocalService\", \"NetworkService\", \"virtual\" (the service's own account "
            + "NT SERVICE\\<service name>), a group managed service account \"DOMAIN\\name$\" or a user account "
            + "\"DOMAIN\\name\", \".\\name\" or \"name@domain\" (its password is asked for at /install)";

    // Characters Windows allows in neither a domain nor an account name.
    private static boolean isNamePart(String part) {
        if (part.isEmpty()) return false;
        for (char c : part.toCharArray())
            if (c < 32 || "\"/\\[]:;|=,+*?<>@".indexOf(c) >= 0) return false;
        return true;
    }

    // A domain as a user principal name ends: letters, digits, dots and hyphens.
    private static boolean isDomainName(String part) {
        if (part.isEmpty() || part.startsWith(".") || part.endsWith(".")) return false;
        for (char c : part.toCharArray())
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
        return true;
    }

    private static boolean isUserAccount(String word) {
        if (word.isEmpty() || word.endsWith("$")) return false;
        int slash = word.indexOf('\\');
        if (slash >= 0) {
            String domain = word.substring(0, slash);
            return (domain.equals(".") || isNamePart(domain)) && isNamePart(word.substring(slash + 1));
        }
        int at = word.indexOf('@');
        return at >= 0 && isNamePart(word.substring(0, at)) && isDomainName(word.substring(at + 1));
    }

    static Kind kind(String word) {
        if (word.equals("LocalSystem")) return Kind.LOCAL_SYSTEM;
        if (word.equals("LocalService")) return Kind.LOCAL_SERVICE;
        if (word.equals("NetworkService")) return Kind.NETWORK_SERVICE;
        if (word.equals("virtual")) return Kind.VIRTUAL;
        int slash = word.indexOf('\\');
        boolean endsDollar = !word.isEmpty() && word.charAt(word.length() - 1) == '$';
        if (word.length() > 1 && endsDollar && slash >= 0 && isNamePart(word.substring(0, slash))
                && slash + 1 <= word.length() - 1 && isNamePart(word.substring(slash + 1, word.length() - 1)))
            return Kind.MANAGED_GROUP;
        if (isUserAccount(word)) return Kind.USER;
        return Kind.UNKNOWN;
    }
}
