package com.tarvo.runtime.apps;

/** Main classes that the runtime must refuse, and one it must accept. */
public final class BadMains {
    private BadMains() {
    }

    public static final class NoMain {
        public static void start(String[] args) {
        }
    }

    public static final class InstanceMain {
        public void main(String[] args) {
        }
    }

    public static final class PrivateMain {
        @SuppressWarnings("unused")
        private static void main(String[] args) {
        }
    }

    public static final class IntMain {
        public static int main(String[] args) {
            return 0;
        }
    }

    public static final class OtherParameters {
        public static void main(String arg) {
        }
    }

    /** Not public itself, as the java command accepts. */
    static final class PackagePrivateClass {
        public static void main(String[] args) {
            System.out.println("package-private main ran");
        }
    }
}
