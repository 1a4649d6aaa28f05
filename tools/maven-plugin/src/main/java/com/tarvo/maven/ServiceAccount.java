package com.tarvo.maven;

/** The accounts a service runs under without a password, as the launcher registers them. */
final class ServiceAccount {
    private ServiceAccount() {}

    enum Kind { LOCAL_SYSTEM, LOCAL_SERVICE, NETWORK_SERVICE, VIRTUAL, MANAGED_GROUP, NEEDS_PASSWORD, UNKNOWN }

    static final String CHOICES = "\"LocalSystem\", \"LocalService\", \"NetworkService\", \"virtual\" (the service's own account "
            + "NT SERVICE\\<service name>) or a group managed service account \"DOMAIN\\name$\"";

    // Characters Windows allows in neither a domain nor an account name.
    private static boolean isNamePart(String part) {
        if (part.isEmpty()) return false;
        for (char c : part.toCharArray())
            if (c < 32 || "\"/\\[]:;|=,+*?<>@".indexOf(c) >= 0) return false;
        return true;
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
        if ((word.indexOf('\\') >= 0 || word.indexOf('@') >= 0) && !endsDollar) return Kind.NEEDS_PASSWORD;
        return Kind.UNKNOWN;
    }
}
