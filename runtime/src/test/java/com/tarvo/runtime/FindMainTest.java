package com.tarvo.runtime;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;

import com.tarvo.runtime.apps.BadMains;
import java.io.IOException;
import java.io.InputStream;
import java.lang.reflect.Method;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class FindMainTest {
    /** Defines the named class itself instead of asking its parent, as an application server's loader may. */
    static final class OwnLoader extends ClassLoader {
        private final String name;

        OwnLoader(String name) {
            super(OwnLoader.class.getClassLoader());
            this.name = name;
        }

        @Override
        protected Class<?> loadClass(String className, boolean resolve) throws ClassNotFoundException {
            if (!className.equals(name)) return super.loadClass(className, resolve);
            synchronized (getClassLoadingLock(className)) {
                Class<?> loaded = findLoadedClass(className);
                if (loaded != null) return loaded;
                try (InputStream in = getParent().getResourceAsStream(className.replace('.', '/') + ".class")) {
                    byte[] bytes = in.readAllBytes();
                    return defineClass(className, bytes, 0, bytes.length);
                } catch (IOException e) {
                    throw new ClassNotFoundException(className, e);
                }
            }
        }
    }

    @Test
    void theMainClassComesFromTheContextClassLoader() throws Exception {
        String name = "com.tarvo.runtime.apps.ArgsToFile";
        OwnLoader loader = new OwnLoader(name);
        Thread thread = Thread.currentThread();
        ClassLoader saved = thread.getContextClassLoader();
        thread.setContextClassLoader(loader);
        try {
            Method main = WinLauncher.findMain(name);
            assertSame(loader, main.getDeclaringClass().getClassLoader());
        } finally {
            thread.setContextClassLoader(saved);
        }
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "BadMains$NoMain, it has no main(String[])",
        "BadMains$OtherParameters, it has no main(String[])",
        "BadMains$InstanceMain, its main(String[]) is not static",
        "BadMains$PrivateMain, its main(String[]) is not public",
        "BadMains$IntMain, its main(String[]) does not return void",
    })
    void aMainThatTheJavaCommandWouldRefuseIsRefusedNamingWhy(String simpleName, String why) {
        String name = BadMains.class.getPackage().getName() + "." + simpleName;
        NoSuchMethodException e = assertThrows(NoSuchMethodException.class, () -> WinLauncher.findMain(name));
        assertEquals("The main class " + name + " has no public static void main(String[]) method: " + why,
                e.getMessage());
    }

    @Test
    void aMainOfAPackagePrivateClassIsCallable() throws Exception {
        Method main = WinLauncher.findMain("com.tarvo.runtime.apps.BadMains$PackagePrivateClass");
        main.invoke(null, (Object) new String[0]);
    }
}
