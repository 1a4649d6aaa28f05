package tarvo.realjvm;

import java.io.BufferedInputStream;
import java.io.BufferedOutputStream;
import java.io.DataInputStream;
import java.io.DataOutputStream;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.io.PrintStream;
import java.lang.reflect.Array;
import java.lang.reflect.Constructor;
import java.lang.reflect.Executable;
import java.lang.reflect.Field;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.net.InetAddress;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.IdentityHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.atomic.AtomicLong;

/**
 * The Java half of the real-JVM bridge (test support, never shipped). The bridge's jvm.dll
 * runs under Wine and starts this class as the main class of Debian's java; it connects
 * back to the loopback port that jvm.dll listens on and performs, with reflection, the JNI
 * calls that the launcher makes in jvm.dll: find classes, look up methods and fields,
 * make strings and arrays, call static and instance methods, throw and describe
 * exceptions. Everything runs on this JVM's "main" thread, the thread that plays the
 * launcher's main thread. The request for DestroyJavaVM makes main return, so that the
 * java launcher's own DestroyJavaVM waits for the application's non-daemon threads and
 * runs the shutdown hooks.
 *
 * <p>The protocol (big-endian, as DataInput/DataOutput) is described in
 * testsupport/realjvm/bridge/protocol.h; the constants here mirror it.
 */
public final class Agent {
    // Requests.
    static final int FIND_CLASS = 1;
    static final int GET_OBJECT_CLASS = 2;
    static final int GET_METHOD = 3;
    static final int GET_FIELD = 4;
    static final int GET_FIELD_VALUE = 5;
    static final int CALL = 6;
    static final int NEW_STRING = 7;
    static final int STRING_CHARS = 8;
    static final int NEW_OBJECT_ARRAY = 9;
    static final int ARRAY_LENGTH = 10;
    static final int GET_ELEMENT = 11;
    static final int SET_ELEMENT = 12;
    static final int IS_INSTANCE = 13;
    static final int IS_SAME = 14;
    static final int RELEASE = 15;
    static final int DESCRIBE = 16;
    static final int IS_THROWABLE = 17;
    static final int THROW_NEW = 18;
    static final int DESTROY = 19;
    static final int SET_PROPERTIES = 20;
    static final int TEXT_OF = 21;

    // Replies and events.
    static final int OK = 0;
    static final int EXCEPTION = 1;
    static final int VIOLATION = 2;
    static final int EVENT_ENDING = 3;

    static final int PROTOCOL_VERSION = 1;

    private final Map<Integer, Object> objects = new HashMap<>();
    private final List<Member> members = new ArrayList<>();
    private int nextId = 1;

    private final DataInputStream in;
    private final DataOutputStream out;
    private final Object writeLock = new Object();
    private final BlockingQueue<byte[]> requests = new LinkedBlockingQueue<>();
    private final CountingStream stdout;
    private final CountingStream stderr;

    /** A method, a constructor or a field that a JNI ID stands for. */
    private static final class Member {
        final Executable executable;
        final Field field;
        final boolean isStatic;
        final String text;  // com/x/Y.name(sig), for messages

        Member(Executable executable, Field field, boolean isStatic, String text) {
            this.executable = executable;
            this.field = field;
            this.isStatic = isStatic;
            this.text = text;
        }

        Class<?> holder() {
            return executable != null ? executable.getDeclaringClass() : field.getDeclaringClass();
        }
    }

    /** A JNI misuse that the agent sees; jvm.dll ends the process with it. */
    private static final class Violation extends Exception {
        private static final long serialVersionUID = 1L;

        Violation(String what) {
            super(what, null, false, false);
        }
    }

    /** Counts what reaches a standard stream, so that jvm.dll can wait for it. */
    private static final class CountingStream extends OutputStream {
        final FileOutputStream target;
        final AtomicLong count = new AtomicLong();

        CountingStream(FileDescriptor fd) {
            target = new FileOutputStream(fd);
        }

        @Override
        public void write(int b) throws IOException {
            target.write(b);
            count.incrementAndGet();
        }

        @Override
        public void write(byte[] b, int off, int len) throws IOException {
            target.write(b, off, len);
            count.addAndGet(len);
        }
    }

    private Agent(Socket socket) throws IOException {
        in = new DataInputStream(new BufferedInputStream(socket.getInputStream()));
        out = new DataOutputStream(new BufferedOutputStream(socket.getOutputStream()));
        stdout = new CountingStream(FileDescriptor.out);
        stderr = new CountingStream(FileDescriptor.err);
    }

    public static void main(String[] args) throws Exception {
        String port = System.getenv("REALJVM_PORT");
        String token = System.getenv("REALJVM_TOKEN");
        if (port == null || token == null) {
            System.err.println("tarvo.realjvm.Agent: REALJVM_PORT and REALJVM_TOKEN name the bridge to connect to");
            System.exit(2);
        }
        Socket socket = new Socket(InetAddress.getLoopbackAddress(), Integer.parseInt(port));
        socket.setTcpNoDelay(true);
        socket.getOutputStream().write((token + " agent\n").getBytes(StandardCharsets.US_ASCII));
        Agent agent = new Agent(socket);
        agent.run();
    }

    private void run() throws Exception {
        // The streams a JVM starts with, counted below their buffers (as the JDK builds them).
        System.setOut(new PrintStream(new BufferedOutputStream(stdout, 128), true));
        System.setErr(new PrintStream(new BufferedOutputStream(stderr, 128), true));

        synchronized (writeLock) {
            out.writeInt(PROTOCOL_VERSION);
            writeString(System.getProperty("java.version"));
            writeString(System.getProperty("java.specification.version"));
            out.writeLong(ProcessHandle.current().pid());
            out.flush();
        }

        Runtime.getRuntime().addShutdownHook(new Thread(this::ending, "realjvm-ending"));

        Thread reader = new Thread(this::readRequests, "realjvm-bridge");
        reader.setDaemon(true);
        reader.start();

        for (;;) {
            byte[] body = requests.take();
            DataInputStream r = new DataInputStream(new java.io.ByteArrayInputStream(body));
            int op = r.readInt();
            if (op == RELEASE) {
                int n = r.readInt();
                for (int i = 0; i < n; i++) objects.remove(r.readInt());
                continue;
            }
            if (op == DESTROY) {
                reply(OK, null);
                return;  // the java launcher's DestroyJavaVM takes over
            }
            ByteArrayOut payload = new ByteArrayOut();
            int status;
            try {
                handle(op, r, payload.data);
                status = OK;
            } catch (Violation v) {
                payload = new ByteArrayOut();
                writeString(payload.data, v.getMessage());
                status = VIOLATION;
            } catch (Pending p) {
                payload = new ByteArrayOut();
                payload.data.writeInt(register(p.exception));
                status = EXCEPTION;
            } catch (Exception | LinkageError e) {
                // The agent itself could not do it (not a misuse of JNI): said as plainly.
                payload = new ByteArrayOut();
                writeString(payload.data, "the real-JVM bridge's agent failed at request " + op + ": " + e);
                status = VIOLATION;
            }
            reply(status, payload);
        }
    }

    /** Reads requests on a daemon thread: the end of the connection (the launcher's process has ended) ends this JVM at once. */
    private void readRequests() {
        try {
            for (;;) {
                int length = in.readInt();
                byte[] body = new byte[length];
                in.readFully(body);
                requests.put(body);
            }
        } catch (IOException | InterruptedException e) {
            Runtime.getRuntime().halt(137);
        }
    }

    /** The agent's shutdown hook: tells jvm.dll whether System.exit or DestroyJavaVM ends this JVM. */
    private void ending() {
        String how = "destroy";
        for (StackTraceElement[] frames : Thread.getAllStackTraces().values())
            for (StackTraceElement f : frames)
                if (f.getClassName().equals("java.lang.Shutdown") && f.getMethodName().equals("exit")) how = "exit";
        try {
            synchronized (writeLock) {
                out.writeByte(EVENT_ENDING);
                writeString(how);
                out.flush();
            }
        } catch (IOException e) {
            // the launcher's process is gone
        }
    }

    private static final class ByteArrayOut {
        final java.io.ByteArrayOutputStream bytes = new java.io.ByteArrayOutputStream();
        final DataOutputStream data = new DataOutputStream(bytes);
    }

    private void reply(int status, ByteArrayOut payload) throws IOException {
        synchronized (writeLock) {
            out.writeByte(status);
            out.writeLong(stdout.count.get());
            out.writeLong(stderr.count.get());
            byte[] body = payload == null ? new byte[0] : payload.bytes.toByteArray();
            out.writeInt(body.length);
            out.write(body);
            out.flush();
        }
    }

    /** An exception that the requested JNI function leaves pending. */
    private static final class Pending extends Exception {
        private static final long serialVersionUID = 1L;
        final Throwable exception;

        Pending(Throwable exception) {
            super(null, null, false, false);
            this.exception = exception;
        }
    }

    // --- requests --------------------------------------------------------------------------

    private void handle(int op, DataInputStream r, DataOutputStream w) throws Exception {
        switch (op) {
        case FIND_CLASS:
            w.writeInt(register(findClass(readString(r))));
            break;
        case GET_OBJECT_CLASS:
            w.writeInt(register(object(r.readInt(), "argument obj", false).getClass()));
            break;
        case GET_METHOD: {
            Class<?> cls = classArg(r.readInt(), "argument clazz");
            String name = readString(r);
            String sig = readString(r);
            boolean isStatic = r.readBoolean();
            w.writeInt(lookupMethod(cls, name, sig, isStatic));
            break;
        }
        case GET_FIELD: {
            Class<?> cls = classArg(r.readInt(), "argument clazz");
            String name = readString(r);
            String sig = readString(r);
            boolean isStatic = r.readBoolean();
            w.writeInt(lookupField(cls, name, sig, isStatic));
            break;
        }
        case GET_FIELD_VALUE: {
            Member m = member(r.readInt());
            int target = r.readInt();
            Object self = checkTarget(m, target);
            Field f = m.field;
            writeValue(w, descriptorOf(f.getType()).charAt(0), fieldValue(f, m.isStatic ? null : self));
            break;
        }
        case CALL:
            call(r, w);
            break;
        case NEW_STRING: {
            w.writeInt(register(new String(readChars(r))));
            break;
        }
        case STRING_CHARS: {
            Object s = object(r.readInt(), "argument str", false);
            if (!(s instanceof String)) throw new Violation("argument str is not a java.lang.String but a " + s.getClass().getName());
            writeString(w, (String) s);
            break;
        }
        case NEW_OBJECT_ARRAY: {
            int length = r.readInt();
            Class<?> element = classArg(r.readInt(), "argument elementClass");
            Object init = object(r.readInt(), "argument initialElement", true);
            if (length < 0) throw new Pending(trimmed(new NegativeArraySizeException(String.valueOf(length))));
            if (element.isPrimitive()) throw new Violation("the element class " + element.getName() + " is primitive");
            if (init != null && !element.isInstance(init))
                throw new Pending(trimmed(new ArrayStoreException(init.getClass().getName())));
            Object array;
            try {
                array = Array.newInstance(element, length);
            } catch (OutOfMemoryError e) {
                throw new Pending(trimmed(e));
            }
            if (init != null) java.util.Arrays.fill((Object[]) array, init);
            w.writeInt(register(array));
            break;
        }
        case ARRAY_LENGTH: {
            Object a = object(r.readInt(), "argument array", false);
            if (!a.getClass().isArray()) throw new Violation("argument array is not an array but a " + a.getClass().getName());
            w.writeInt(Array.getLength(a));
            break;
        }
        case GET_ELEMENT: {
            Object[] a = objectArray(r.readInt());
            int index = r.readInt();
            if (index < 0 || index >= a.length) throw new Pending(outOfBounds(index, a.length));
            w.writeInt(register(a[index]));
            break;
        }
        case SET_ELEMENT: {
            Object[] a = objectArray(r.readInt());
            int index = r.readInt();
            Object value = object(r.readInt(), "argument val", true);
            if (index < 0 || index >= a.length) throw new Pending(outOfBounds(index, a.length));
            Class<?> element = a.getClass().getComponentType();
            if (value != null && !element.isInstance(value))
                throw new Pending(trimmed(new ArrayStoreException("type mismatch: can not store " + value.getClass().getName()
                        + " to " + element.getName() + "[" + index + "]")));
            a[index] = value;
            break;
        }
        case IS_INSTANCE: {
            Object o = object(r.readInt(), "argument obj", true);
            Class<?> cls = classArg(r.readInt(), "argument clazz");
            w.writeBoolean(o == null || cls.isInstance(o));
            break;
        }
        case IS_SAME: {
            Object a = object(r.readInt(), "argument obj1", true);
            Object b = object(r.readInt(), "argument obj2", true);
            w.writeBoolean(a == b);
            break;
        }
        case DESCRIBE: {
            Object o = object(r.readInt(), "the pending exception", false);
            describe((Throwable) o);
            break;
        }
        case IS_THROWABLE: {
            Object o = object(r.readInt(), "argument obj", false);
            if (!(o instanceof Throwable)) throw new Violation("argument obj is not a Throwable but a " + o.getClass().getName());
            break;
        }
        case THROW_NEW: {
            Class<?> cls = classArg(r.readInt(), "argument clazz");
            boolean hasMessage = r.readBoolean();
            String message = hasMessage ? readString(r) : null;
            if (!Throwable.class.isAssignableFrom(cls)) throw new Violation("argument clazz " + cls.getName() + " is not a Throwable class");
            Object made;
            try {
                Constructor<?> c = cls.getDeclaredConstructor(String.class);
                c.setAccessible(true);
                made = c.newInstance(message);
            } catch (InvocationTargetException e) {
                throw new Pending(trimmed(e.getCause()));
            } catch (ReflectiveOperationException | RuntimeException e) {
                throw new Pending(trimmed(new NoSuchMethodError("<init>")));
            }
            ((Throwable) made).setStackTrace(new StackTraceElement[0]);
            w.writeInt(register(made));
            break;
        }
        case SET_PROPERTIES: {
            // The launcher's -D options as the JVM should show them: the java launcher that
            // starts this JVM sets sun.java.command and sun.java.launcher after them.
            int n = r.readInt();
            Map<String, String> given = new HashMap<>();
            for (int i = 0; i < n; i++) given.put(readString(r), readString(r));
            for (String key : new String[] {"sun.java.command", "sun.java.launcher"})
                if (!given.containsKey(key)) System.clearProperty(key);
            for (Map.Entry<String, String> e : given.entrySet())
                if (!e.getValue().equals(System.getProperty(e.getKey()))) System.setProperty(e.getKey(), e.getValue());
            break;
        }
        case TEXT_OF: {
            Object o = object(r.readInt(), "object", true);
            writeString(w, o == null ? "null" : o instanceof Class ? "class " + ((Class<?>) o).getName()
                    : o instanceof String ? (String) o : o instanceof Throwable ? o.toString() : o.getClass().getName());
            break;
        }
        default:
            throw new Violation("unknown bridge request " + op);
        }
    }

    private void call(DataInputStream r, DataOutputStream w) throws Exception {
        Member m = member(r.readInt());
        boolean isStatic = r.readBoolean();
        int target = r.readInt();
        int n = r.readInt();
        Object self = null;
        if (isStatic) {
            Class<?> cls = classArg(target, "argument clazz");
            if (!m.holder().isAssignableFrom(cls))
                throw new Violation("the method ID belongs to " + internal(m.holder()) + ", not to " + internal(cls));
        } else {
            self = checkTarget(m, target);
        }
        Class<?>[] params = m.executable.getParameterTypes();
        if (n != params.length) throw new Violation("the call passes " + n + " arguments where " + m.text + " takes " + params.length);
        Object[] args = new Object[n];
        for (int i = 0; i < n; i++) {
            Object v = readValue(r);
            if (!params[i].isPrimitive() && v != null && !params[i].isInstance(v))
                throw new Violation("argument " + (i + 1) + " is a " + v.getClass().getName() + " where " + m.text
                        + " takes " + params[i].getName());
            args[i] = v;
        }
        Object result;
        try {
            result = ((Method) m.executable).invoke(self, args);
        } catch (InvocationTargetException e) {
            throw new Pending(trimmed(e.getCause()));
        } catch (IllegalArgumentException e) {
            throw new Violation("the arguments do not fit " + m.text + ": " + e.getMessage());
        } catch (IllegalAccessException e) {
            // JNI ignores access; reflection cannot reach what a module does not open.
            throw new Violation("the real-JVM bridge cannot call " + m.text + " through reflection: " + e.getMessage());
        }
        Class<?> ret = ((Method) m.executable).getReturnType();
        writeValue(w, descriptorOf(ret).charAt(0), result);
    }

    private Object checkTarget(Member m, int target) throws Violation {
        if (m.isStatic) {
            Class<?> cls = classArg(target, "argument clazz");
            if (!m.holder().isAssignableFrom(cls))
                throw new Violation("the ID belongs to " + internal(m.holder()) + ", not to " + internal(cls));
            return cls;
        }
        Object self = object(target, "argument obj", false);
        if (!m.holder().isInstance(self))
            throw new Violation("the ID belongs to " + internal(m.holder()) + ", not to " + internal(self.getClass()));
        return self;
    }

    // --- classes, methods and fields -----------------------------------------------------

    private static Class<?> findClass(String name) throws Pending {
        String lookup = name;
        if (lookup.startsWith("L") && lookup.endsWith(";")) lookup = lookup.substring(1, lookup.length() - 1);
        if (lookup.isEmpty() || lookup.indexOf('.') >= 0) throw new Pending(trimmed(new NoClassDefFoundError(name)));
        try {
            return Class.forName(lookup.replace('/', '.'), true, ClassLoader.getSystemClassLoader());
        } catch (ClassNotFoundException e) {
            NoClassDefFoundError error = new NoClassDefFoundError(name);
            error.initCause(trimmed(e));
            throw new Pending(trimmed(error));
        } catch (LinkageError e) {
            throw new Pending(trimmed(e));
        }
    }

    private int lookupMethod(Class<?> cls, String name, String sig, boolean isStatic) throws Pending, Violation {
        Executable found = null;
        if (name.equals("<init>")) {
            for (Constructor<?> c : cls.getDeclaredConstructors())
                if (descriptorOf(c.getParameterTypes(), void.class).equals(sig)) found = c;
            if (isStatic) found = null;
        } else {
            outer:
            for (Class<?> c = cls; c != null; c = c.getSuperclass())
                for (Method m : c.getDeclaredMethods())
                    if (m.getName().equals(name) && descriptorOf(m.getParameterTypes(), m.getReturnType()).equals(sig)) {
                        found = m;
                        break outer;
                    }
            if (found == null && !isStatic) found = interfaceMethod(cls, name, sig);
            if (found != null && Modifier.isStatic(found.getModifiers()) != isStatic) found = null;
        }
        if (found == null)
            throw new Pending(trimmed(new NoSuchMethodError((isStatic ? "static " : "") + "L" + internal(cls) + ";." + name + sig)));
        try {
            found.setAccessible(true);
        } catch (RuntimeException e) {
            // public members of exported packages need no access override
        }
        try {
            if (isStatic) Class.forName(cls.getName(), true, cls.getClassLoader());  // GetStaticMethodID initializes the class
        } catch (ClassNotFoundException e) {
            throw new IllegalStateException(e);
        } catch (LinkageError e) {
            throw new Pending(trimmed(e));
        }
        if (found instanceof Constructor) throw new Violation("constructors cannot be called through this bridge (" + internal(cls) + ".<init>" + sig + ")");
        members.add(new Member(found, null, isStatic, internal(found.getDeclaringClass()) + "." + name + sig));
        return members.size();
    }

    private static Method interfaceMethod(Class<?> cls, String name, String sig) {
        List<Class<?>> toVisit = new ArrayList<>();
        Set<Class<?>> seen = java.util.Collections.newSetFromMap(new IdentityHashMap<>());
        for (Class<?> c = cls; c != null; c = c.getSuperclass()) toVisit.addAll(java.util.Arrays.asList(c.getInterfaces()));
        while (!toVisit.isEmpty()) {
            Class<?> i = toVisit.remove(0);
            if (!seen.add(i)) continue;
            for (Method m : i.getDeclaredMethods())
                if (m.getName().equals(name) && !Modifier.isStatic(m.getModifiers())
                        && descriptorOf(m.getParameterTypes(), m.getReturnType()).equals(sig))
                    return m;
            toVisit.addAll(java.util.Arrays.asList(i.getInterfaces()));
        }
        return null;
    }

    private int lookupField(Class<?> cls, String name, String sig, boolean isStatic) throws Pending {
        Field found = null;
        outer:
        for (Class<?> c = cls; c != null; c = c.getSuperclass())
            for (Field f : c.getDeclaredFields())
                if (f.getName().equals(name) && descriptorOf(f.getType()).equals(sig)
                        && Modifier.isStatic(f.getModifiers()) == isStatic) {
                    found = f;
                    break outer;
                }
        if (found == null) throw new Pending(trimmed(new NoSuchFieldError(name)));
        try {
            found.setAccessible(true);
        } catch (RuntimeException e) {
            // public fields of exported packages need no access override
        }
        if (isStatic) {
            try {
                Class.forName(cls.getName(), true, cls.getClassLoader());
            } catch (ClassNotFoundException e) {
                throw new IllegalStateException(e);
            } catch (LinkageError e) {
                throw new Pending(trimmed(e));
            }
        }
        members.add(new Member(null, found, isStatic, internal(found.getDeclaringClass()) + "." + name + ":" + sig));
        return members.size();
    }

    /**
     * A field's value, as JNI reads it whatever its access: through reflection, or where a
     * module does not open the field's package, through sun.misc.Unsafe (found by
     * reflection, as jdk.unsupported offers it to every module).
     */
    private static Object fieldValue(Field f, Object self) throws ReflectiveOperationException {
        if (f.canAccess(Modifier.isStatic(f.getModifiers()) ? null : self)) return f.get(self);
        Class<?> unsafeClass = Class.forName("sun.misc.Unsafe");
        Field theUnsafe = unsafeClass.getDeclaredField("theUnsafe");
        theUnsafe.setAccessible(true);
        Object unsafe = theUnsafe.get(null);
        boolean isStatic = Modifier.isStatic(f.getModifiers());
        Object base = isStatic ? unsafeClass.getMethod("staticFieldBase", Field.class).invoke(unsafe, f) : self;
        long offset = (Long) unsafeClass.getMethod(isStatic ? "staticFieldOffset" : "objectFieldOffset", Field.class)
                .invoke(unsafe, f);
        Class<?> t = f.getType();
        String getter = t == int.class ? "getInt" : t == long.class ? "getLong" : t == boolean.class ? "getBoolean"
                : t == byte.class ? "getByte" : t == char.class ? "getChar" : t == short.class ? "getShort"
                : t == float.class ? "getFloat" : t == double.class ? "getDouble" : "getObject";
        return unsafeClass.getMethod(getter, Object.class, long.class).invoke(unsafe, base, offset);
    }

    static String internal(Class<?> c) {
        return c.getName().replace('.', '/');
    }

    static String descriptorOf(Class<?> c) {
        if (c == void.class) return "V";
        if (c == boolean.class) return "Z";
        if (c == byte.class) return "B";
        if (c == char.class) return "C";
        if (c == short.class) return "S";
        if (c == int.class) return "I";
        if (c == long.class) return "J";
        if (c == float.class) return "F";
        if (c == double.class) return "D";
        if (c.isArray()) return c.getName().replace('.', '/');
        return "L" + internal(c) + ";";
    }

    static String descriptorOf(Class<?>[] params, Class<?> ret) {
        StringBuilder b = new StringBuilder("(");
        for (Class<?> p : params) b.append(descriptorOf(p));
        return b.append(')').append(descriptorOf(ret)).toString();
    }

    // --- exceptions ------------------------------------------------------------------------

    /**
     * Cuts the frames of reflection and of this agent off an exception (and its causes and
     * suppressed exceptions): a JNI call made from native code shows only the frames of the
     * Java code it ran.
     */
    static Throwable trimmed(Throwable t) {
        trim(t, java.util.Collections.newSetFromMap(new IdentityHashMap<>()));
        return t;
    }

    private static void trim(Throwable t, Set<Throwable> seen) {
        if (t == null || !seen.add(t)) return;
        StackTraceElement[] frames = t.getStackTrace();
        int keep = frames.length;
        for (int i = 0; i < frames.length; i++) {
            String c = frames[i].getClassName();
            if (c.startsWith("jdk.internal.reflect.") || c.equals("java.lang.reflect.Method")
                    || c.equals("java.lang.reflect.Constructor") || c.startsWith("tarvo.realjvm.")) {
                keep = i;
                break;
            }
        }
        if (keep < frames.length) t.setStackTrace(java.util.Arrays.copyOf(frames, keep));
        trim(t.getCause(), seen);
        for (Throwable s : t.getSuppressed()) trim(s, seen);
    }

    private static Throwable outOfBounds(int index, int length) {
        return trimmed(new ArrayIndexOutOfBoundsException("Index " + index + " out of bounds for length " + length));
    }

    /**
     * What HotSpot's ExceptionDescribe prints: the thread's name on the JVM's own error
     * stream, then the exception's printStackTrace on System.err (which the application
     * may have redirected).
     */
    private void describe(Throwable t) throws IOException {
        if (t instanceof ThreadDeath) return;
        stderr.write(("Exception in thread \"" + Thread.currentThread().getName() + "\" ").getBytes());
        t.printStackTrace();
    }

    // --- objects ---------------------------------------------------------------------------

    private int register(Object o) {
        if (o == null) return 0;
        int id = nextId++;
        objects.put(id, o);
        return id;
    }

    private Object object(int id, String what, boolean allowNull) throws Violation {
        if (id == 0) {
            if (allowNull) return null;
            throw new Violation(what + " is null");
        }
        Object o = objects.get(id);
        if (o == null) throw new Violation(what + " names no object the agent holds (id " + id + ")");
        return o;
    }

    private Class<?> classArg(int id, String what) throws Violation {
        Object o = object(id, what, false);
        if (!(o instanceof Class)) throw new Violation(what + " is not a class but a " + o.getClass().getName());
        return (Class<?>) o;
    }

    private Object[] objectArray(int id) throws Violation {
        Object o = object(id, "argument array", false);
        if (!(o instanceof Object[])) throw new Violation("argument array is not an object array but a " + o.getClass().getName());
        return (Object[]) o;
    }

    private Member member(int id) throws Violation {
        if (id < 1 || id > members.size()) throw new Violation("the ID " + id + " was not handed out by the agent");
        return members.get(id - 1);
    }

    // --- values and texts ----------------------------------------------------------------

    private Object readValue(DataInputStream r) throws IOException, Violation {
        char type = (char) r.readByte();
        switch (type) {
        case 'Z': return r.readBoolean();
        case 'B': return r.readByte();
        case 'C': return r.readChar();
        case 'S': return r.readShort();
        case 'I': return r.readInt();
        case 'J': return r.readLong();
        case 'F': return r.readFloat();
        case 'D': return r.readDouble();
        case 'L': return object(r.readInt(), "an object argument", true);
        default: throw new Violation("unknown value type " + type);
        }
    }

    private void writeValue(DataOutputStream w, char type, Object v) throws IOException {
        if (type == '[') type = 'L';
        w.writeByte(type);
        switch (type) {
        case 'V': break;
        case 'Z': w.writeBoolean((Boolean) v); break;
        case 'B': w.writeByte((Byte) v); break;
        case 'C': w.writeChar((Character) v); break;
        case 'S': w.writeShort((Short) v); break;
        case 'I': w.writeInt((Integer) v); break;
        case 'J': w.writeLong((Long) v); break;
        case 'F': w.writeFloat((Float) v); break;
        case 'D': w.writeDouble((Double) v); break;
        default: w.writeInt(register(v)); break;
        }
    }

    private static char[] readChars(DataInputStream r) throws IOException {
        int n = r.readInt();
        char[] chars = new char[n];
        for (int i = 0; i < n; i++) chars[i] = r.readChar();
        return chars;
    }

    private static String readString(DataInputStream r) throws IOException {
        return new String(readChars(r));
    }

    private static void writeString(DataOutputStream w, String s) throws IOException {
        w.writeInt(s.length());
        w.writeChars(s);
    }

    private void writeString(String s) throws IOException {
        writeString(out, s);
    }
}
