/*
 * Checks the configuration's XML reading and writing. It compares the written form against a
 * golden file and checks that loading turns every scalar into a string and replaces only the lists
 * the XML holds. The one-pass reader and writer are compared with a property-tree reference, case
 * by case. A refused load must leave the document, its dirty flag and its log as they were.
 * Element caps, entity-free DOCTYPEs and a large sweep history are checked through a full store
 * and load.
 */
#include <NTAL/Configuration/NeskConfiguration.h>

#include "ConfigurationOutcome.h"
#include "ConfigurationXML.h"
#include "PropertyTreeReference.h"

#include <Testing/LogCapture.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <Testing/Bytes.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using Testing::Bytes;
using Testing::Text;
using NTAL::NeskConfiguration;
using NTALTesting::Document;
using NTALTesting::SetDocument;
using nlohmann::json;

// Reads a file from the test data folder in binary mode, so the bytes compare exactly with what
// the writer produces; a missing file fails the test and yields an empty string.
std::string Golden(std::string const& name)
{
    std::ifstream file(std::string(TOLVO_SOURCE_DIR) + "/tests/data/NTAdaptationLayer/" + name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Holds one scalar of each JSON type, XML special characters, a nested object and an empty list,
// so a single document exercises each conversion the loader makes.
json GoldenDocument()
{
    return json::parse(R"({
        "zones": [{"id": 1, "name": "Main & <Side>", "on": true, "none": null, "gain": -3.5, "nested": {"a": "b"}}],
        "impedance_sweeps": [{"channel_id": "2", "timestamp": "5", "resistances": "1.0", "phases": "0.0"}],
        "ui_states": [{"k": "v"}],
        "empty": []
    })");
}

TEST(ConfigurationXML, StoresTheGoldenDocument)
{
    NeskConfiguration configuration;
    SetDocument(configuration, GoldenDocument());
    // The stored bytes must equal the golden file exactly, including the declaration, indentation
    // and escaping.
    EXPECT_EQ(Text(configuration.StoreToString()), Golden("Configuration.xml"));
    // A document with no lists still writes the declaration and a self-closed root.
    EXPECT_EQ(Text(NeskConfiguration().StoreToString()),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration/>");
}

TEST(ConfigurationXML, LoadsEveryScalarBackAsAString)
{
    Testing::LogCapture log;
    NeskConfiguration configuration;
    configuration.LoadFromString(Bytes(Golden("Configuration.xml")));
    // After a load, numbers, booleans and null all come back as strings, while the nested object
    // stays an object and the empty list stays an empty array.
    EXPECT_EQ(Document(configuration), json::parse(R"({
        "zones": [{"id": "1", "name": "Main & <Side>", "on": "true", "none": "null", "gain": "-3.5",
                   "nested": {"a": "b"}}],
        "impedance_sweeps": [{"channel_id": "2", "timestamp": "5", "resistances": "1.0", "phases": "0.0"}],
        "ui_states": [{"k": "v"}],
        "empty": []
    })"));
    // The loader logs one line per list it loads; only lines from NeskConfiguration.cpp are kept,
    // so other components' logging does not disturb the comparison.
    std::vector<std::string> loaded;
    for (auto const& line : log.LinesOf("NeskConfiguration.cpp"))
    {
        loaded.push_back(line.text);
    }
    EXPECT_EQ(loaded, (std::vector<std::string>{
                          "Nesk XML load element 'empty'.", "Nesk XML load element 'impedance_sweeps'.",
                          "Nesk XML load element 'ui_states'.", "Nesk XML load element 'zones'."}));
    // Items are still addressed by their "id", now a string.
    EXPECT_EQ(configuration.GetChildJSONObject({"zones", "1", "name"}), "Main & <Side>");
}

TEST(ConfigurationXML, LoadReplacesOnlyTheMembersItHolds)
{
    NeskConfiguration configuration;
    SetDocument(configuration, json::parse(R"({"kept": [{"a": "1"}], "zones": [{"id": 9}]})"));
    // Two zones lists appear in the XML: the later one replaces the earlier, and the zones list
    // already held is replaced as well, while "kept", which the XML lacks, survives.
    configuration.LoadFromString(Bytes(
        "<configuration><zones><zone><id>1</id></zone></zones><zones><zone><id>2</id></zone></zones></configuration>"));
    EXPECT_EQ(Document(configuration), json::parse(R"({"kept": [{"a": "1"}], "zones": [{"id": "2"}]})"));
}

// What the one-pass reader gives, or the exception it throws; the same of
// the property tree's way: read_xml with trim_whitespace and comments left
// out, write_json of each item, read back.
std::string ReadOutcome(std::string const& text, bool throughTheTree)
{
    try
    {
        // Starting from an empty object makes a document with no lists dump as "{}" on both paths.
        json lists = json::object();
        // The names are kept with a newline after each, so the outcome also checks the order in
        // which members are reported.
        std::string names;
        if (throughTheTree)
        {
            // Assigning by name means a repeated list name overwrites the earlier one, which is
            // the "later wins" rule the one-pass reader must match.
            for (auto& [name, items] : NTALTesting::PropertyTreeReference::ConfigurationMembers(text))
            {
                lists[name] = std::move(items);
                names += name + "\n";
            }
        }
        else
        {
            auto read = NTAL::ReadConfigurationXML(text, NeskConfiguration::kDefaultReadLimits);
            lists = std::move(read.lists);
            names = std::move(read.names);
        }
        // Joining the names and the dump into one string makes a single comparison cover both
        // content and order.
        return names + lists.dump();
    }
    catch (boost::property_tree::ptree_bad_path const&)
    {
        // Both paths share these handlers, so the one-pass reader must throw the same exception
        // types, with the same message for the JSON writer error; any other exception escapes and
        // fails the test.
        return "bad path";
    }
    catch (boost::property_tree::json_parser_error const& e)
    {
        return std::string("json writer: ") + e.what();
    }
}

TEST(ConfigurationXML, ReaderGivesWhatThePropertyTreeGives)
{
    struct Case
    {
        char const* name;
        std::string xml;
    };
    // The cases cover whitespace, comments, CDATA and attributes, repeated names, empty elements,
    // text where the reference cannot write JSON, and a missing root, so both successes and
    // failures are compared.
    Case const cases[] = {
        {"golden", Golden("Configuration.xml")},
        {"whitespace, comments, references, CDATA", Golden("Whitespace.xml")},
        {"attributes everywhere",
         "<configuration a=''><zones k='v' j=\"w\"><zone id='1' n='&lt;x&gt;'><sub q='1'><a/></sub><e x=''/>"
         "<f y='2'><g>h</g></f></zone><zone/></zones></configuration>"},
        {"repeated names, the later winning",
         "<configuration><zones><zone><a>1</a><b>2</b><a>3</a><c><d>4</d></c><c><e/></c></zone></zones>"
         "<racks><rack/></racks><zones><zone><a>5</a></zone></zones></configuration>"},
        {"empty lists, items and members",
         "<configuration><zones/><racks><rack/><rack></rack><rack> </rack></racks><ui_states><entry><a/><b></b>"
         "<c>  </c></entry></ui_states></configuration>"},
        {"text of the root and of lists",
         "<configuration>root text<zones>list text<zone><a>1</a></zone>more</zones></configuration>"},
        {"nesting", "<configuration><zones><zone><a><b><c><d><e>deep</e></d></c></b></a></zone></zones></configuration>"},
        {"no configuration root", "<settings><zones><zone/></zones></settings>"},
        {"an item with text", "<configuration><zones><zone>text</zone></zones></configuration>"},
        {"an item with blanks and a comment",
         "<configuration><zones><zone>  <!-- c -->  </zone></zones></configuration>"},
        {"text beside elements", "<configuration><zones><zone><a>t<b/></a></zone></zones></configuration>"},
        {"text beside attributes", "<configuration><zones><zone><a x='1'>t</a></zone></zones></configuration>"},
        {"a root attribute with a value", "<configuration a='v'><zones/></configuration>"},
        {"a fault before a later list", "<configuration><zones><zone>t</zone></zones><racks><rack/></racks></configuration>"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadOutcome(c.xml, false), ReadOutcome(c.xml, true));
    }
}

TEST(ConfigurationXML, WriterWritesWhatThePropertyTreeWrites)
{
    // The documents cover non-object roots, lists that are not arrays, items that are not objects,
    // "<xmlattr>" keys of each JSON type at root, item and member level, and several list names,
    // so every shape the writer may meet is compared.
    char const* const documents[] = {
        R"({})",
        R"(null)",
        R"([])",
        R"({"zones": []})",
        R"({"zones": "x", "racks": 5, "ui_states": null})",
        R"({"zones": {"a": {"id": 1}, "b": "c"}})",
        R"({"zones": [{"id": 1, "name": "Main & <Side> 'q' \"d\"", "on": true, "none": null, "gain": -3.5}]})",
        R"({"zones": [{"a": "  ", "b": " x ", "c": "", "d": {}, "e": [], "f": {"g": {"h": ""}}}]})",
        R"({"zones": ["text", 5, null, true, [], {}, "", "   "]})",
        R"({"zones": [{"a": [1, {"b": null}, "c"]}]})",
        R"({"zones": [{"<xmlattr>": {"id": "1", "n": 2, "o": {"p": "q"}, "r": "<&>"}, "a": "b"}]})",
        R"({"zones": [{"<xmlattr>": {"id": "1"}}, {"<xmlattr>": {}}, {"<xmlattr>": "x"}, {"<xmlattr>": [1, 2]}]})",
        R"({"zones": [{"a": {"<xmlattr>": {"k": "v"}}, "b": {"<xmlattr>": {"k": "v"}, "c": "d"}}]})",
        R"({"<xmlattr>": [{}, {}]})",
        R"({"<xmlattr>": ["v", 3, {"a": "b"}], "zones": [{}]})",
        R"({"<xmlattr>": "x"})",
        R"({"<xmlattr>": []})",
        R"({"impedance_sweeps": [{"channel_id": "2"}], "entries": [{}], "Zones": [{}], "s": [{}], "ss": [{}]})",
    };
    for (char const* text : documents)
    {
        SCOPED_TRACE(text);
        json const document = json::parse(text);
        // The output must equal the reference byte for byte, not just parse to the same tree.
        EXPECT_EQ(NTAL::WriteConfigurationXML(document), NTALTesting::PropertyTreeReference::WriteConfiguration(document));
    }
    EXPECT_EQ(NTAL::WriteConfigurationXML(GoldenDocument()), Golden("Configuration.xml"));
}

TEST(ConfigurationXML, RefusedDocumentsChangeNothing)
{
    // A million nested elements is well formed, so only the depth cap can refuse it.
    std::string deep = "<configuration>";
    for (int i = 0; i < 1000000; ++i)
    {
        deep += "<a>";
    }
    for (int i = 0; i < 1000000; ++i)
    {
        deep += "</a>";
    }
    deep += "</configuration>";
    // Parse refusals arrive as a std::runtime_error carrying this message, and the same text is
    // logged once at Error.
    std::string const unparsable = "Unable to parse Nesk Configuration xml.";
    struct Case
    {
        char const* name;
        std::string xml;
        std::string expected;
    };
    Case const cases[] = {
        {"a million levels", deep, unparsable},
        {"entity declaration", "<!DOCTYPE configuration [<!ENTITY e \"x\">]><configuration/>", unparsable},
        {"external DOCTYPE", "<!DOCTYPE configuration SYSTEM \"c.dtd\"><configuration/>", unparsable},
        {"not well-formed", "<configuration><zones></configuration>", unparsable},
        {"empty", "", unparsable},
        {"no configuration root", "<settings/>", "bad path"},
        {"an item with text", "<configuration><zones><zone>text</zone></zones></configuration>", "json writer"},
        {"text beside elements", "<configuration><zones><zone><a>t<b/></a></zone></zones></configuration>",
         "json writer"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Testing::LogCapture log;
        NeskConfiguration configuration;
        // Each case starts from one zone and then posts an empty item, which receives id 2 and
        // marks the configuration dirty, so a refused load can be seen not to undo that change.
        SetDocument(configuration, json::parse(R"({"zones": [{"id": 1}]})"));
        configuration.PostChildJSONObject({"zones"}, "{}");
        std::string outcome;
        try
        {
            configuration.LoadFromString(Bytes(c.xml));
            outcome = "loaded";
        }
        catch (boost::property_tree::ptree_bad_path const&)
        {
            outcome = "bad path";
        }
        catch (boost::property_tree::json_parser_error const&)
        {
            outcome = "json writer";
        }
        catch (std::runtime_error const& e)
        {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.expected);
        // Whatever the refusal, the document still holds both zones, including the posted one.
        EXPECT_EQ(Document(configuration), json::parse(R"({"zones": [{"id": 1}, {"id": 2}]})"));
        // A refused load does not clear the dirty flag that the post set.
        EXPECT_TRUE(configuration.IsDirty());
        // Only the unparsable cases log the error line; a missing root and the JSON writer errors
        // log none.
        int const errors = c.expected == unparsable ? 1 : 0;
        int logged = 0;
        for (auto const& line : log.LinesOf("NeskConfiguration.cpp"))
        {
            logged += line.severity == Common::Error && line.text == unparsable ? 1 : 0;
        }
        EXPECT_EQ(logged, errors);
    }
}

TEST(ConfigurationXML, DoctypeWithoutEntitiesLoads)
{
    // These internal subsets declare elements and attribute lists but no entities, so they load;
    // the ATTLIST default for id is not applied, and the item holds only n.
    for (std::string const doctype : {"<!DOCTYPE configuration>", "<!DOCTYPE configuration [ <!ELEMENT zone ANY> ]>",
                                      "<!DOCTYPE configuration [ <!ATTLIST zone id CDATA \"7\"> ]>"})
    {
        SCOPED_TRACE(doctype);
        NeskConfiguration configuration;
        configuration.LoadFromString(Bytes(doctype + "<configuration><zones><zone><n>1</n></zone></zones></configuration>"));
        EXPECT_EQ(Document(configuration), json::parse(R"({"zones": [{"n": "1"}]})"));
    }
}

TEST(ConfigurationXML, LoadPastTheElementCapChangesNothing)
{
    // The kept list costs 1 + 1 + 3 elements besides the root.
    NeskConfiguration configuration(Common::XMLReadLimits{64, 10});
    SetDocument(configuration, json::parse(R"({"kept": [{"a": "1", "b": "2", "c": "3"}]})"));
    // The XML alone has 5 elements, and the kept list stays, so this load fits under the cap of
    // 10.
    configuration.LoadFromString(Bytes("<configuration><zones><zone><x>1</x><y>2</y></zone></zones></configuration>"));
    auto const loaded = Document(configuration);
    EXPECT_EQ(loaded["zones"], json::parse(R"([{"x": "1", "y": "2"}])"));
    // This XML alone has only 6 elements, so the refusal shows the cap counts the kept list's
    // elements together with the new ones.
    EXPECT_THROW(configuration.LoadFromString(
                     Bytes("<configuration><zones><zone><x>1</x><y>2</y><z>3</z></zone></zones></configuration>")),
                 std::runtime_error);
    // The refused load leaves the document from the earlier load in place.
    EXPECT_EQ(Document(configuration), loaded);
    // The reader's own cap: eleven elements.
    EXPECT_THROW(configuration.LoadFromString(Bytes("<configuration><a/><a/><a/><a/><a/><a/><a/><a/><a/><a/>"
                                                    "</configuration>")),
                 std::runtime_error);
    EXPECT_EQ(Document(configuration), loaded);
}

// 25 000 device sweeps (six elements each) are far inside the cap.
TEST(ConfigurationXML, ManySweepsStoreAndLoadAgain)
{
    NeskConfiguration configuration;
    // The third list is the frequencies, as the check on the last sweep shows.
    NTAL::INeskImpedanceSweepHistoryAccessor::Sweep const sweep{{4.5f, 8.0f, 9.0f}, {0.0f, 10.0f, 20.0f}, {0.0f, 21.0f, 22.0f}, 1700000000};
    for (int i = 0; i < 25000; ++i)
    {
        // Ids cycle through "1" to "100", so each channel receives 25000 / 100 = 250 sweeps in
        // order.
        configuration.AddSweep(std::to_string(i % 100 + 1), sweep);
    }
    auto const stored = configuration.StoreToString();
    NeskConfiguration loaded;
    loaded.LoadFromString(stored);
    auto const sweeps = loaded.GetSweeps("7");
    ASSERT_EQ(sweeps.size(), 250u);
    // The last sweep's values come back unchanged after a full store and load.
    EXPECT_EQ(sweeps.back().frequencies, (std::vector<float>{0.0f, 21.0f, 22.0f}));
    EXPECT_EQ(sweeps.back().resistances, sweep.resistances);
    EXPECT_EQ(sweeps.back().timestamp, 1700000000);
    // Storing the loaded configuration reproduces the same bytes, so a load followed by a store is
    // stable.
    EXPECT_EQ(loaded.StoreToString(), stored);
}
} // namespace
