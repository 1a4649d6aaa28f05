package com.tarvo.maven;

import java.util.ArrayList;
import java.util.List;

import org.codehaus.plexus.configuration.PlexusConfiguration;

/**
 * The descriptor's settings given as XML in the plugin's configuration, turned into the
 * tree a descriptor file gives: one element per table and setting, named as in the
 * descriptor; an array's items are child elements of any name; a class path or search entry
 * is an element whose children name its kind (path, scan, env, required ...).
 */
final class XmlSettings {
    private XmlSettings() {}

    private static final class Converter {
        int order;
        final List<Settings.Problem> problems = new ArrayList<>();

        Toml.Position at(String element) { return new Toml.Position(++order, 0, element); }

        <T extends Toml.Node> T placed(T node, String element) {
            node.at = at(element);
            return node;
        }

        void put(Toml.Table table, String key, Toml.Node value) {
            if (table.values.containsKey(key)) {
                problems.add(new Settings.Problem(value.at, "\"" + key + "\" is given twice"));
                return;
            }
            table.values.put(key, value);
            table.keyAt.put(key, value.at);
        }

        Toml.Table root(PlexusConfiguration settings, String element) {
            Toml.Table root = placed(new Toml.Table(), element);
            for (PlexusConfiguration child : settings.getChildren()) {
                String name = child.getName();
                String here = element + "<" + name + ">";
                if (name.equals("files")) put(root, name, files(child, here));
                else if (name.equals("messages")) put(root, name, texts(child, here));
                else if (name.equals("translations")) put(root, name, translations(child, here));
                else put(root, name, table(child, name, here));
            }
            return root;
        }

        Toml.Node table(PlexusConfiguration xml, String path, String element) {
            if (xml.getChildCount() == 0) return placed(new Toml.Text(text(xml)), element);
            Toml.Table table = placed(new Toml.Table(), element);
            for (PlexusConfiguration child : xml.getChildren()) {
                String here = element + "<" + child.getName() + ">";
                Settings.Setting s = Settings.find(path, child.getName());
                put(table, child.getName(), s != null ? value(s, child, here) : table(child, path + "." + child.getName(), here));
            }
            return table;
        }

        Toml.Table texts(PlexusConfiguration xml, String element) {
            Toml.Table table = placed(new Toml.Table(), element);
            for (PlexusConfiguration child : xml.getChildren()) {
                String here = element + "<" + child.getName() + ">";
                put(table, child.getName(), placed(new Toml.Text(text(child)), here));
            }
            return table;
        }

        Toml.Table translations(PlexusConfiguration xml, String element) {
            Toml.Table table = placed(new Toml.Table(), element);
            for (PlexusConfiguration child : xml.getChildren())
                put(table, child.getName(), texts(child, element + "<" + child.getName() + ">"));
            return table;
        }

        Toml.Array files(PlexusConfiguration xml, String element) {
            Toml.Array array = placed(new Toml.Array(true), element);
            for (PlexusConfiguration child : xml.getChildren())
                array.items.add(texts(child, element + "<" + child.getName() + ">"));
            return array;
        }

        Toml.Node value(Settings.Setting s, PlexusConfiguration xml, String element) {
            switch (s.type) {
                case FLAG:
                case SPLASH_ENABLED:
                    return scalar(xml, element, "true|false");
                case INTEGER:
                case NON_NEGATIVE:
                case POSITIVE:
                case SECONDS:
                    return scalar(xml, element, "[+-]?[0-9]+");
                case LIST:
                case WORDS:
                case RECOVERY:
                case FOLDERS:
                    return array(xml, element, false);
                case CLASS_PATH:
                case SEARCH:
                case VERSION_OPTIONS:
                    return array(xml, element, true);
                default:
                    return xml.getChildCount() > 0 ? table(xml, s.where(), element) : placed(new Toml.Text(text(xml)), element);
            }
        }

        // A value the element's text spells as TOML would: true/false or an integer; any
        // other text stays a text, which the setting then refuses with its own reason.
        Toml.Node scalar(PlexusConfiguration xml, String element, String pattern) {
            String text = text(xml).trim();
            if (xml.getChildCount() > 0) return table(xml, "", element);
            if (!text.matches(pattern)) return placed(new Toml.Text(text(xml)), element);
            if (text.equals("true") || text.equals("false")) return placed(new Toml.Boolean(text.equals("true")), element);
            try {
                return placed(new Toml.Integer(Long.parseLong(text.startsWith("+") ? text.substring(1) : text)), element);
            } catch (NumberFormatException e) {
                return placed(new Toml.Text(text), element);
            }
        }

        Toml.Node array(PlexusConfiguration xml, String element, boolean entries) {
            if (xml.getChildCount() == 0 && !text(xml).trim().isEmpty()) return placed(new Toml.Text(text(xml)), element);
            Toml.Array array = placed(new Toml.Array(false), element);
            for (PlexusConfiguration item : xml.getChildren()) {
                String here = element + "<" + item.getName() + ">";
                if (!entries || item.getChildCount() == 0) {
                    array.items.add(placed(new Toml.Text(text(item)), here));
                    continue;
                }
                Toml.Table entry = placed(new Toml.Table(), here);
                for (PlexusConfiguration part : item.getChildren()) {
                    String partAt = here + "<" + part.getName() + ">";
                    Toml.Node value;
                    if (part.getName().equals("required")) value = scalar(part, partAt, "true|false");
                    else if (part.getName().equals("options")) value = array(part, partAt, false);
                    else value = placed(new Toml.Text(text(part)), partAt);
                    put(entry, part.getName(), value);
                }
                array.items.add(entry);
            }
            return array;
        }

        private static String text(PlexusConfiguration xml) {
            String value = xml.getValue();
            return value == null ? "" : value;
        }
    }

    /** The settings below `settings` as a descriptor tree; `element` names it in problems. */
    static Toml.Table read(PlexusConfiguration settings, String element) throws Descriptor.Invalid {
        Converter converter = new Converter();
        Toml.Table root = converter.root(settings, element);
        if (!converter.problems.isEmpty()) throw new Descriptor.Invalid(converter.problems);
        return root;
    }
}
