/*
 * Drives the XML writer over memory streams and compares the exact characters it leaves there,
 * line breaks and tabs included. Most tests write by hand or from a collection, then compare what
 * follows the declaration. Refusals are judged by the exception and often by the stream's size or
 * the writer's level as well, so a half-written piece shows up. A message text has to be
 * registered before the call that throws, and it stays in a process-wide manager until its holder
 * ends. The last test runs two external programs at fixed paths on a written file, so it depends
 * on the machine having them.
 */
#include "Data/XmlWriter.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Base/TextManager.h"
#include "ChildProcess.h"
#include "Data/Collection.h"
#include "Data/Variant.h"
#include "FailureRecorder.h"
#include "IO/MemoryStream.h"
#include "Platform/CodePage.h"

using namespace Quenstrel::Common;
using TestSupport::ChildProcess;
using TestSupport::TempDir;

namespace
{

// 40 characters with the CR LF, so 80 bytes in the stream. The text names utf-8 although the
// writer emits UTF-16 units, which is why the parser test decodes the file itself.
const std::u16string kDeclaration = u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

// Comparisons go through this so that gtest prints both sides of a mismatch as readable text.
std::string Utf8(const std::u16string& pText) { return Quenstrel::Platform::Utf16ToUtf8(pText); }

// Puts the low byte first: 3C 00 becomes '<', AC 20 becomes U+20AC. An empty buffer gives an empty
// text.
std::u16string FromLittleEndian(const void* pBytes, unsigned pSize)
{
    // Unsigned bytes matter here: a signed E9 would be negative, and the OR below would fill the
    // high byte with ones.
    const auto* bytes = static_cast<const unsigned char*>(pBytes);
    std::u16string text;
    // Testing i + 1 keeps the second byte of each pair inside the buffer; an odd last byte is
    // dropped.
    for (unsigned i = 0; i + 1 < pSize; i += 2)
        text += char16_t(bytes[i] | (bytes[i + 1] << 8));
    return text;
}

// A writer over a growing memory stream, and what it wrote after the declaration.
struct Writing
{
    // Must stay declared before the writer. Members are built in this order, and the writer
    // already puts its declaration into the stream while it is being constructed.
    cDynMemoryStream stream;
    cXmlWriter writer{stream};

    std::u16string All() const { return FromLittleEndian(stream.Buffer(), stream.Size()); }
    std::u16string Body() const
    {
        const std::u16string all = All();
        // Without the expected declaration the whole output is returned behind a marker, so the
        // comparison fails and shows what was written instead of a text with its first 40
        // characters cut away.
        return all.compare(0, kDeclaration.size(), kDeclaration) == 0 ? all.substr(kDeclaration.size()) : u"<no declaration>" + all;
    }
};

// A collection the test holds a reference on.
struct Tree
{
    // Created without a reference of the test's own; the constructor takes one and the destructor
    // gives it back. Copying is deleted because two destructors would then release that single
    // reference.
    cCollection* root = new cCollection;
    Tree() { root->AddRef(); }
    ~Tree() { root->Release(); }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    cCollection* operator->() const { return root; }
};

// The braces hold variants, so plain numbers convert on the way in. An inner array is wrapped by
// hand, as in Array({cVariant(Array({1, 2}))}), to become one item that is itself an array.
cVariantArray Array(std::initializer_list<cVariant> pItems)
{
    cVariantArray array;
    for (const cVariant& item : pItems)
        array.Append(item);
    return array;
}

// While it lives, a key has a text with a placeholder, so a message shows what it was built with.
class KeyText
{
public:
    // The text goes into the shared manager, so it also applies outside the test's own scope for
    // as long as this object lives.
    KeyText(const char16_t* pKey, const char16_t* pText) : mKey(pKey) { cTextManager::Instance()->AddText(pKey, pText); }
    // Sets the key's text to the key itself. A text registered under that key before is not
    // brought back, so two of these for one key must not be nested.
    ~KeyText() { cTextManager::Instance()->AddText(mKey, mKey); }
    KeyText(const KeyText&) = delete;
    KeyText& operator=(const KeyText&) = delete;

private:
    // Only the pointer is kept and it is used again in the destructor, so the key has to outlive
    // the object; the tests pass literals.
    const char16_t* mKey;
};

}  // namespace

TEST(cXmlWriter, NewWriterHoldsTheDeclarationAsUtf16LeWithoutMark)
{
    Writing w;
    // An assertion rather than an expectation, because the loop reads 80 bytes from the buffer. A
    // byte order mark would make it 82.
    ASSERT_EQ(w.stream.Size(), 80u);
    const auto* bytes = static_cast<const unsigned char*>(w.stream.Buffer());
    const std::string ascii = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
    for (size_t i = 0; i < ascii.size(); ++i)
    {
        // The declaration is pure ASCII, so each character is its own code in the low byte and
        // zero in the high one.
        EXPECT_EQ(bytes[2 * i], static_cast<unsigned char>(ascii[i])) << "character " << i;
        EXPECT_EQ(bytes[2 * i + 1], 0) << "character " << i;
    }
    EXPECT_EQ(w.writer.CurrentLevel(), 0);
}

// Each case gets a fresh stream and must close what it opens. Together the expected texts show
// that a start tag stays open until a child, content or Ascend ends it, and that an element closed
// with nothing in it ends in " />".
TEST(cXmlWriter, ElementByElementOutput)
{
    struct Case
    {
        const char* what;
        std::function<void(cXmlWriter&)> write;
        std::u16string expected;
    };
    const Case cases[] = {
        {"attribute and empty child",
         [](cXmlWriter& x) {
             // The attribute has to come before the child: descending into the child writes the
             // ">" of root. The child sits one level down, hence one tab, and root's end tag is
             // back at none.
             x.Descend(u"root");
             x.WriteAttribute(u"a", 5);
             x.Descend(u"child");
             x.Ascend();
             x.Ascend();
         },
         u"<root a=\"5\">\r\n\t<child />\r\n</root>\r\n"},
        {"content on one line",
         [](cXmlWriter& x) {
             // Content ends the start tag without a line break, so the end tag follows directly,
             // without indentation.
             x.Descend(u"x");
             x.WriteContent(u"a<b");
             x.Ascend();
         },
         u"<x>a&lt;b</x>\r\n"},
        {"line break in an attribute stays on the line",
         [](cXmlWriter& x) {
             x.Descend(u"x");
             // Written raw, these characters would become blanks when an XML parser normalizes the
             // attribute's value. As character references they survive, which the parser test
             // confirms with a similar text.
             x.WriteAttribute(u"v", cString(u"one\r\ntwo\tthree"));
             x.Ascend();
         },
         u"<x v=\"one&#xD;&#xA;two&#x9;three\" />\r\n"},
        {"entities, apostrophe and non-ASCII unchanged",
         [](cXmlWriter& x) {
             x.Descend(u"x");
             // Values stand in double quotes, so the apostrophe needs no entity. The emoji is a
             // pair of UTF-16 units and passes through unchanged, while the control character 7F
             // becomes a reference.
             x.WriteAttribute(u"v", cString(u"\"&<>'\u00e9\U0001F600\x7f"));
             x.WriteContent(u"\u20ac & \u00fc");
             x.Ascend();
         },
         u"<x v=\"&quot;&amp;&lt;&gt;'\u00e9\U0001F600&#x7F;\">\u20ac &amp; \u00fc</x>\r\n"},
        {"indentation by depth",
         [](cXmlWriter& x) {
             // The number of tabs is the number of elements open around the tag: c and d stand
             // inside a and b and get two, b's own end tag gets one.
             x.Descend(u"a");
             x.Descend(u"b");
             x.Descend(u"c");
             x.WriteContent(u"1");
             x.Ascend();
             x.Descend(u"d");
             x.Ascend();
             x.Ascend();
             x.Ascend();
         },
         u"<a>\r\n\t<b>\r\n\t\t<c>1</c>\r\n\t\t<d />\r\n\t</b>\r\n</a>\r\n"},
        {"a child after content follows it on its line",
         [](cXmlWriter& x) {
             // After content no line break is put before the child, but its indentation still is,
             // hence "t" followed by a tab. The child ends with a line break, so the end tag of a
             // starts a new line.
             x.Descend(u"a");
             x.WriteContent(u"t");
             x.Descend(u"b");
             x.Ascend();
             x.Ascend();
         },
         u"<a>t\t<b />\r\n</a>\r\n"},
        {"prefixed names",
         [](cXmlWriter& x) {
             x.Descend(u"quenstrel:array");
             x.WriteAttribute(u"p_1:k_2", u"v");
             x.Ascend();
         },
         u"<quenstrel:array p_1:k_2=\"v\" />\r\n"},
        {"two top-level elements",
         [](cXmlWriter& x) {
             // After the first Ascend the level is 0 again, and the writer accepts another element
             // there.
             x.Descend(u"a");
             x.Ascend();
             x.Descend(u"b");
             x.Ascend();
         },
         u"<a />\r\n<b />\r\n"},
    };
    for (const Case& c : cases)
    {
        Writing w;
        c.write(w.writer);
        EXPECT_EQ(Utf8(w.Body()), Utf8(c.expected)) << c.what;
        // Checks that the case itself was balanced, so that a missing Ascend is not taken for an
        // output error.
        EXPECT_EQ(w.writer.CurrentLevel(), 0) << c.what;
    }
}

TEST(cXmlWriter, TypedAttributesWriteTheirTexts)
{
    struct Case
    {
        std::function<void(cXmlWriter&)> write;
        std::u16string expected;
    };
    // The casts choose the overload: char 'q' writes the character, unsigned char 200 writes
    // digits. Char -23 is 256 - 23 = 233, U+00E9. A null text gives an empty value, and
    // 123456789.0 comes out with six significant digits. The smallest int is spelled -2147483647 -
    // 1 because 2147483648 does not fit an int and would select a wider overload.
    const Case cases[] = {
        {[](cXmlWriter& x) { x.WriteAttribute(u"v", static_cast<const char16_t*>(nullptr)); }, u""},
        {[](cXmlWriter& x) { x.WriteAttribute(u"v", u"text"); }, u"text"},
        {[](cXmlWriter& x) { x.WriteAttribute(u"v", 'q'); }, u"q"},
        // A char is one Latin-1 character, whatever the sign of char.
        {[](cXmlWriter& x) { x.WriteAttribute(u"v", static_cast<char>(-23)); }, u"\u00e9"},
        {[](cXmlWriter& x) { x.WriteAttribute(u"v", static_cast<char>(0)); }, u"&#x0;"},
        {[](cXmlWriter& x) { x.WriteAttribute(u"v", '<'); }, u"&lt;"},
        {[](cXmlWriter& x) { x.WriteAttribute(u"v", static_cast<unsigned char>(200)); }, u"200"},
        {[](cXmlWriter& x) { x.WriteAttribute(u"v", static_cast<short>(-32768)); }, u"-32768"},
        {[](cXmlWriter& x) { x.WriteAttribute(u"v", static_cast<unsigned short>(65535)); }, u"65535"},
        {[](cXmlWriter& x) { x.WriteAttribute(u"v", -2147483647 - 1); }, u"-2147483648"},
        {[](cXmlWriter& x) { x.WriteAttribute(u"v", 4294967295u); }, u"4294967295"},
        {[](cXmlWriter& x) { x.WriteAttribute(u"v", -9000000000000000000ll); }, u"-9000000000000000000"},
        {[](cXmlWriter& x) { x.WriteAttribute(u"v", 18446744073709551615ull); }, u"18446744073709551615"},
        {[](cXmlWriter& x) { x.WriteAttribute(u"v", 1.5f); }, u"1.5"},
        {[](cXmlWriter& x) { x.WriteAttribute(u"v", 0.1f); }, u"0.1"},
        {[](cXmlWriter& x) { x.WriteAttribute(u"v", 1e-20); }, u"1e-20"},
        {[](cXmlWriter& x) { x.WriteAttribute(u"v", 123456789.0); }, u"1.23457e+08"},
        {[](cXmlWriter& x) { x.WriteAttribute(u"v", true); }, u"true"},
        {[](cXmlWriter& x) { x.WriteAttribute(u"v", false); }, u"false"},
    };
    for (const Case& c : cases)
    {
        Writing w;
        w.writer.Descend(u"e");
        c.write(w.writer);
        w.writer.Ascend();
        EXPECT_EQ(Utf8(w.Body()), Utf8(u"<e v=\"" + c.expected + u"\" />\r\n"));
    }
}

TEST(cXmlWriter, CollectionMapping)
{
    struct Case
    {
        const char* what;
        std::function<void(cCollection*)> build;
        // Passed to WriteFromCollection: whether simple values may go into the start tag while it
        // is still open.
        bool attributes;
        std::u16string expected;  // inside an element root the test opens
    };
    const Case cases[] = {
        {"simple values before the first child are attributes, after it elements",
         [](cCollection* c) {
             // Entry order decides the form. While root's start tag is open, a becomes an
             // attribute; b closes that tag, so d can only be an element. Inside b a new start tag
             // is open, so c is an attribute again.
             c->Insert(u"a", 1, false);
             c->InsertSubcollection(u"b", false)->Insert(u"c", true, false);
             c->Insert(u"d", 2, false);
         },
         true, u"<root a=\"1\">\r\n\t<b c=\"true\" />\r\n\t<d>2</d>\r\n</root>\r\n"},
        {"without attributes every value is an element",
         [](cCollection* c) {
             c->Insert(u"a", 1, false);
             c->InsertSubcollection(u"b", false)->Insert(u"c", true, false);
         },
         false, u"<root>\r\n\t<a>1</a>\r\n\t<b>\r\n\t\t<c>true</c>\r\n\t</b>\r\n</root>\r\n"},
        {"an array is one element per item",
         [](cCollection* c) { c->Insert(u"list", Array({1, 2}), false); },
         true, u"<root>\r\n\t<list>1</list>\r\n\t<list>2</list>\r\n</root>\r\n"},
        {"an array ends the attributes",
         [](cCollection* c) {
             // Even a one-item array closes the start tag, so the simple value behind it becomes
             // an element.
             c->Insert(u"list", Array({cVariant(u"x", false)}), false);
             c->Insert(u"after", 3, false);
         },
         true, u"<root>\r\n\t<list>x</list>\r\n\t<after>3</after>\r\n</root>\r\n"},
        {"an array in an array is a quenstrel:array keyed by the outer name",
         [](cCollection* c) { c->Insert(u"m", Array({cVariant(Array({1, 2}))}), false); },
         true,
         u"<root>\r\n\t<quenstrel:array key=\"m\">\r\n\t\t<item>1</item>\r\n\t\t<item>2</item>\r\n"
         u"\t</quenstrel:array>\r\n</root>\r\n"},
        {"array items are elements even with attributes allowed",
         [](cCollection* c) {
             // The item is a collection, so it gets an element named by the array's key, and its
             // own x goes into that element's start tag.
             cVariantArray items;
             cCollection* sub = new cCollection;
             sub->Insert(u"x", 1, false);
             items.Append(cVariant(sub));
             c->Insert(u"it", items, false);
         },
         true, u"<root>\r\n\t<it x=\"1\" />\r\n</root>\r\n"},
        {"an empty value is null, booleans are lower case",
         [](cCollection* c) {
             // The same kinds stand on both sides of the sub-collection, so each is seen once as
             // an attribute and once as an element.
             c->InsertEmpty(u"n", false);
             c->Insert(u"t", true, false);
             c->Insert(u"f", false, false);
             c->InsertSubcollection(u"s", false);
             c->InsertEmpty(u"n2", false);
             c->Insert(u"f2", false, false);
         },
         true, u"<root n=\"null\" t=\"true\" f=\"false\">\r\n\t<s />\r\n\t<n2>null</n2>\r\n\t<f2>false</f2>\r\n</root>\r\n"},
        {"other kinds by their text",
         [](cCollection* c) {
             c->Insert(u"i", -4, false);
             c->Insert(u"d", 2.5, false);
             // The vector's text carries angle brackets, so it is escaped like any other value.
             c->Insert(u"v", cVector3(1, 2.5f, 0), false);
             c->Insert(u"s", cVariant(u"a \"q\" & <b>", false), false);
         },
         true, u"<root i=\"-4\" d=\"2.5\" v=\"&lt;1, 2.5, 0&gt;\" s=\"a &quot;q&quot; &amp; &lt;b&gt;\" />\r\n"},
        {"the content goes where the attributes end, wherever it stands",
         [](cCollection* c) {
             // Though inserted last, the content is written before sub, because that is the point
             // where root's start tag ends.
             c->Insert(u"a", 1, false);
             c->InsertSubcollection(u"sub", false)->Insert(u"c", 2, false);
             c->Insert(u"$content", cVariant(u"t", false), false);
         },
         true, u"<root a=\"1\">t\t<sub c=\"2\" />\r\n</root>\r\n"},
        {"content before attributes still closes the tag last",
         [](cCollection* c) {
             // The key is matched without regard to case. It stands first, but writing it at once
             // would close the start tag before a and b, so it waits for them.
             c->Insert(u"$CONTENT", cVariant(u"t", false), false);
             c->Insert(u"a", 1, false);
             c->Insert(u"b", 2, false);
         },
         true, u"<root a=\"1\" b=\"2\">t</root>\r\n"},
        {"content without attributes comes first",
         [](cCollection* c) {
             // With no attributes to wait for, the content directly follows the start tag, and a
             // follows it on the same line behind its tab.
             c->Insert(u"a", 1, false);
             c->Insert(u"$content", 7, false);
         },
         false, u"<root>7\t<a>1</a>\r\n</root>\r\n"},
        {"a text-only collection",
         [](cCollection* c) { c->Insert(u"$content", cVariant(u"x<y", false), false); },
         true, u"<root>x&lt;y</root>\r\n"},
    };
    for (const Case& c : cases)
    {
        Tree tree;
        c.build(tree.root);
        Writing w;
        // WriteFromCollection fills the element that is already open and does not end it, so the
        // test opens and closes root.
        w.writer.Descend(u"root");
        w.writer.WriteFromCollection(tree.root, c.attributes);
        w.writer.Ascend();
        EXPECT_EQ(Utf8(w.Body()), Utf8(c.expected)) << c.what;
    }
}

TEST(cXmlWriter, NullCollectionWritesNothing)
{
    Writing w;
    w.writer.WriteFromCollection(nullptr, true);
    // Still only the 40 characters of the declaration.
    EXPECT_EQ(w.stream.Size(), 80u);
}

// Names reach the output unescaped, so one that the reader would not read as a name could
// write markup: every such name is refused before anything of it is written.
TEST(cXmlWriter, NamesOutsideTheReadersGrammarThrow)
{
    KeyText text(u"cXmlWriter_InvalidName", u"bad name %s");
    // Covers the empty name, a leading digit, blanks and markup characters, a colon at either end
    // or twice, and characters beyond ASCII. Hyphen and dot are legal in XML names but not in this
    // dialect.
    const std::u16string bad[] = {u"",    u"1a",  u"a b",      u"a>",  u"a/",       u"x=\"1\" y", u"a:b:c",
                                  u":a",  u"a:",  u"\u00e9l",  u"a-b", u"a.b",      u"$content",  u"a\"",
                                  u"<a>", u"a\n", u"\U0001F600"};
    for (const std::u16string& name : bad)
    {
        const cString cname(name);
        const char* where[] = {"Descend", "WriteAttribute", "collection key"};
        // The three ways a name can reach the output; the number also indexes the labels above.
        for (int form = 0; form < 3; ++form)
        {
            if (form == 2 && name == u"$content")
                continue;  // in a collection that key is the content
            Writing w;
            w.writer.Descend(u"root");
            // Measured with "<root" written and its tag still open. Even a lone ">" put out before
            // the name was checked would change the size.
            const unsigned before = w.stream.Size();
            try
            {
                if (form == 0)
                    w.writer.Descend(cname);
                else if (form == 1)
                    w.writer.WriteAttribute(cname, u"v");
                else
                {
                    Tree tree;
                    tree->Insert(cname, 1, false);
                    // Attributes are allowed here, so the bad key would have become an attribute
                    // of root.
                    w.writer.WriteFromCollection(tree.root, true);
                }
                ADD_FAILURE() << where[form] << " took the name " << Utf8(name);
            }
            catch (const cStreamException& e)
            {
                EXPECT_EQ(Utf8(std::u16string(e.Text().View())), "bad name " + Utf8(name)) << where[form];
            }
            EXPECT_EQ(w.stream.Size(), before) << where[form] << " wrote part of " << Utf8(name);
        }
    }
    // Accepted are a letter or underscore followed by letters, digits or underscores, and at most
    // one colon with such a name on each side.
    for (const char16_t* good : {u"a", u"_", u"A_9", u"p:q", u"_x:_y1"})
    {
        Writing w;
        w.writer.Descend(good);
        w.writer.WriteAttribute(good, 1);
        w.writer.Ascend();
        EXPECT_EQ(Utf8(w.Body()), Utf8(u"<" + std::u16string(good) + u" " + good + u"=\"1\" />\r\n"));
    }
}

// The reader takes "quenstrel:array" (in any case) for the writer's own array element, so a
// collection key with that name would read back as another structure, or name an entry.
TEST(cXmlWriter, ArrayElementNameAsCollectionKeyThrows)
{
    KeyText text(u"cXmlWriter_InvalidName", u"bad name %s");
    struct Case
    {
        const char* what;
        const char16_t* key;
        std::function<void(cCollection*, const cString&)> build;
        bool attributes;
    };
    const Case cases[] = {
        {"a value as an element", u"Quenstrel:Array",
         [](cCollection* c, const cString& k) { c->Insert(k, 5, false); }, false},
        {"a value as an attribute", u"QUENSTREL:ARRAY",
         [](cCollection* c, const cString& k) { c->Insert(k, 5, false); }, true},
        {"a sub-collection naming an entry", u"quenstrel:array",
         [](cCollection* c, const cString& k) {
             // Written out, this would be an array element with key="admin" and x="1", which the
             // reader would take for an entry called admin instead of a sub-collection.
             cCollection* sub = c->InsertSubcollection(k, false);
             sub->Insert(u"key", cVariant(u"admin", false), false);
             sub->Insert(u"x", 1, false);
         },
         true},
        {"an array of values", u"quenstrel:array", [](cCollection* c, const cString& k) { c->Insert(k, Array({1, 2}), false); }, true},
        {"an array of arrays", u"quenstrel:array",
         [](cCollection* c, const cString& k) { c->Insert(k, Array({cVariant(Array({1, 2}))}), false); }, true},
    };
    for (const Case& c : cases)
    {
        Tree tree;
        c.build(tree.root, c.key);
        Writing w;
        w.writer.Descend(u"root");
        // Root's start tag is still open at this point, so the later comparison also shows that
        // the refusal did not close it.
        const unsigned before = w.stream.Size();
        try
        {
            w.writer.WriteFromCollection(tree.root, c.attributes);
            ADD_FAILURE() << c.what << ": written";
        }
        catch (const cStreamException& e)
        {
            EXPECT_EQ(Utf8(std::u16string(e.Text().View())), "bad name " + Utf8(c.key)) << c.what;
        }
        EXPECT_EQ(w.stream.Size(), before) << c.what;
    }

    // By hand the element is the caller's, and the writer's own array element still comes out.
    Writing w;
    // Descend accepts the name that WriteFromCollection refuses as a key: the check belongs to
    // collection keys, not to names in general.
    w.writer.Descend(u"quenstrel:array");
    w.writer.WriteAttribute(u"key", u"k");
    w.writer.Ascend();
    Tree tree;
    // An array inside an array makes the writer produce its own array element, which must get past
    // that same check.
    tree->Insert(u"m", Array({cVariant(Array({1}))}), false);
    tree->Insert(u"quenstrel:array", cVariantArray(), false);  // writes nothing, so harmless
    w.writer.Descend(u"root");
    w.writer.WriteFromCollection(tree.root, true);
    w.writer.Ascend();
    EXPECT_EQ(Utf8(w.Body()), Utf8(u"<quenstrel:array key=\"k\" />\r\n<root>\r\n\t<quenstrel:array key=\"m\">\r\n"
                                   u"\t\t<item>1</item>\r\n\t</quenstrel:array>\r\n</root>\r\n"));
}

// Overload resolution would take a narrow text or any other pointer as bool.
template <class V, class = void>
struct WritesAsAttribute : std::false_type
{
};
// Chosen only if the call compiles. A missing, ambiguous or deleted overload makes void_t fail to
// substitute, and the false primary template remains. Nothing is evaluated, so no writer is
// needed.
template <class V>
struct WritesAsAttribute<V, std::void_t<decltype(std::declval<cXmlWriter&>().WriteAttribute(std::declval<const cString&>(),
                                                                                             std::declval<V>()))>>
    : std::true_type
{
};
// These checks run at compile time, so an overload change that lets a pointer slip into bool stops
// the build.
static_assert(!WritesAsAttribute<const char*>::value, "a narrow text must not write as bool");
static_assert(!WritesAsAttribute<const char (&)[5]>::value, "a narrow literal must not write as bool");
static_assert(!WritesAsAttribute<char*>::value && !WritesAsAttribute<const int*>::value &&
                  !WritesAsAttribute<void*>::value && !WritesAsAttribute<const cCollection*>::value,
              "a pointer must not write as bool");
// The other side of the rule: refusing pointers must not shut out texts, a plain nullptr, bool or
// char.
static_assert(WritesAsAttribute<const char16_t*>::value && WritesAsAttribute<char16_t*>::value &&
                  WritesAsAttribute<const char16_t (&)[5]>::value && WritesAsAttribute<std::nullptr_t>::value &&
                  WritesAsAttribute<const cString&>::value && WritesAsAttribute<bool>::value &&
                  WritesAsAttribute<char>::value,
              "texts and values still write");

TEST(cXmlWriter, ShortWriteThrows)
{
    KeyText text(u"cXmlWriter_FailedToWrite", u"Failed to write %s");
    {
        // Room for part of the declaration only.
        unsigned char buffer[40] = {};
        // The declaration needs 80 bytes and only 40 are there.
        cMemoryStream stream(buffer, sizeof(buffer), false);
        try
        {
            // The constructor itself throws, since it writes the declaration, so a writer without
            // one never comes into being.
            cXmlWriter writer(stream);
            ADD_FAILURE() << "the declaration did not fit, and nothing said so";
        }
        catch (const cStreamException& e)
        {
            EXPECT_EQ(Utf8(std::u16string(e.Text().View())), "Failed to write XML");
            // The position is where the failed write began, at the start of the stream.
            EXPECT_EQ(e.Position(), 0u);
        }
    }
    {
        // The declaration and "<root" fit; the attribute does not.
        unsigned char buffer[100] = {};
        // 80 bytes of declaration and 10 for "<root" leave 10 free. The attribute, with its
        // leading blank, is 13 characters, so it needs 26.
        cMemoryStream stream(buffer, sizeof(buffer), false);
        cXmlWriter writer(stream);
        writer.Descend(u"root");
        EXPECT_EQ(stream.Position(), 90u);
        EXPECT_THROW(writer.WriteAttribute(u"name", u"value"), cStreamException);
        // Ending the element takes " />" and CR LF, 10 bytes, exactly what was free before the
        // attribute. That it throws too shows that the failed write cannot be passed over as if
        // nothing had happened.
        EXPECT_THROW(writer.Ascend(), cStreamException);
    }
}

TEST(cXmlWriter, ContentWithoutAnOpenStartTagThrows)
{
    // Two ways to have no open start tag: no element at all, or an element whose tag earlier
    // content has already closed.
    for (bool topLevel : {true, false})
    {
        Tree tree;
        tree->Insert(u"$content", 1, false);
        Writing w;
        if (!topLevel)
        {
            w.writer.Descend(u"a");
            w.writer.WriteContent(u"x");
        }
        EXPECT_THROW(w.writer.WriteFromCollection(tree.root, true), cStreamException) << topLevel;
    }
}

TEST(cXmlWriter, NestingDeeperThanTheLimitThrows)
{
    {
        Writing w;
        w.writer.SetMaxDepth(3);
        w.writer.Descend(u"a");
        w.writer.Descend(u"b");
        w.writer.Descend(u"c");
        // The fourth level is refused before it counts, so the level below is still 3.
        EXPECT_THROW(w.writer.Descend(u"d"), cStreamException);
        EXPECT_EQ(w.writer.CurrentLevel(), 3);
    }
    {
        // A collection that holds itself ends at the default limit instead of the stack's end.
        Tree tree;
        // The collection becomes its own entry, so writing it descends into "self" again and
        // again. No element was opened first, so 512 descents succeed and the next one throws.
        tree->Insert(u"self", cVariant(tree.root), false);
        Writing w;
        EXPECT_EQ(w.writer.MaxDepth(), 512);
        EXPECT_THROW(w.writer.WriteFromCollection(tree.root, true), cStreamException);
        // The exception leaves the elements open: nothing ascends on the way out.
        EXPECT_EQ(w.writer.CurrentLevel(), 512);
        // Breaks the circle before Tree lets go. References that run in a circle never count down
        // to zero, so the collection would otherwise outlive the test.
        tree->Delete(u"self");
    }
}

TEST(cXmlWriter, MisuseIsAnAssertion)
{
    // Has to exist before the misuse so that the assertions are recorded. The texts looked for
    // name the writer's own members, so renaming those means changing them here too.
    TestSupport::FailureRecorder recorder;
    Writing w;
    w.writer.Ascend();
    EXPECT_TRUE(recorder.Saw(u"mDescends.Count()"));
    // Clears the first record, so the second check can only be met by the second misuse.
    recorder.Reset();
    w.writer.Descend(u"a");
    // The first content is allowed and closes the start tag; the second finds it closed.
    w.writer.WriteContent(u"x");
    w.writer.WriteContent(u"y");
    EXPECT_TRUE(recorder.Saw(u"!mSubAdded"));
}

TEST(cXmlWriter, CopyWritesToTheSameStreamWithItsOwnState)
{
    Writing w;
    w.writer.Descend(u"a");
    // Copied while "<a" is still without its ">", so the copy knows that the tag is open and ends
    // it when it descends into b.
    cXmlWriter copy(w.writer);
    copy.Descend(u"b");
    copy.Ascend();
    copy.Ascend();
    EXPECT_EQ(copy.CurrentLevel(), 0);
    // The original still counts a as open although the copy has written its end tag, so the test
    // writes nothing more through it.
    EXPECT_EQ(w.writer.CurrentLevel(), 1);
    EXPECT_EQ(Utf8(w.Body()), Utf8(u"<a>\r\n\t<b />\r\n</a>\r\n"));
}

// The output against two independent parsers: libxml2's xmllint and python's ElementTree.
TEST(cXmlWriter, OutputParsesWithIndependentParsers)
{
    // The simple values up to sub become attributes of root. p:q comes after the first child, so
    // it is an element, which puts a prefix on a tag as well.
    Tree tree;
    tree->Insert(u"name", cVariant(u"Caf\u00e9 \"quoted\" & <tagged> 'single'", false), false);
    tree->Insert(u"lines", cVariant(u"one\r\ntwo\tthree", false), false);
    tree->Insert(u"emoji", cVariant(u"\U0001F600\u4e2d", false), false);
    cCollection* sub = tree->InsertSubcollection(u"sub", false);
    sub->Insert(u"k", 12, false);
    sub->Insert(u"$content", cVariant(u"body > text & more", false), false);
    tree->Insert(u"list", Array({1, cVariant(u"two", false), 3.5}), false);
    tree->Insert(u"nested", Array({cVariant(Array({1, 2})), cVariant(Array({3}))}), false);
    tree->Insert(u"p:q", cVariant(u"prefixed", false), false);

    TempDir dir;
    const std::string path = dir.File("out.xml");
    {
        Writing w;
        w.writer.Descend(u"root");
        w.writer.WriteAttribute(u"version", 2);
        w.writer.WriteFromCollection(tree.root, true);
        w.writer.Ascend();
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before the parsers open it. Binary mode keeps the UTF-16 bytes as they are.
        std::ofstream(path, std::ios::binary).write(static_cast<const char*>(w.stream.Buffer()), w.stream.Size());
    }

    // Well-formed for libxml2; its namespace notices about the undeclared prefixes are expected,
    // since the dialect's prefixes are part of its names.
    ChildProcess lint("/usr/bin/xmllint", {"--noout", path});
    ASSERT_TRUE(lint.Started());
    const auto linted = lint.Wait(std::chrono::seconds(60));
    EXPECT_TRUE(linted.exited && linted.exitCode == 0) << lint.StdErr();
    EXPECT_EQ(lint.StdErr().find("parser error"), std::string::npos) << lint.StdErr();

    // Each element as tag, its attributes in order and its stripped text, one a line. ElementTree
    // insists on namespaces, so a document type gives the root the prefixes' declarations.
    const std::string script = R"(
import re, sys, xml.etree.ElementTree as ET
text = open(sys.argv[1], 'rb').read().decode('utf-16-le')
end = text.index('?>') + 2
dtd = '<!DOCTYPE root [<!ATTLIST root xmlns:quenstrel CDATA #FIXED "urn:quenstrel" xmlns:p CDATA #FIXED "urn:p">]>'
root = ET.fromstring(text[:end] + dtd + text[end:])
for e in root.iter():
    tag = re.sub(r'^\{urn:(\w+)\}', r'\1:', e.tag)
    attrs = ' '.join('%s=%r' % kv for kv in e.attrib.items())
    sys.stdout.buffer.write(('%s [%s] %r\n' % (tag, attrs, (e.text or '').strip())).encode('utf-8'))
)";
    // The script decodes the bytes itself, as there is no mark and the declaration names another
    // encoding. It puts the document type right after the declaration, ahead of the root, and
    // turns a tag such as {urn:p}q back into p:q.
    ChildProcess python("/usr/bin/python3", {"-c", script, path});
    ASSERT_TRUE(python.Started());
    const auto parsed = python.Wait(std::chrono::seconds(60));
    ASSERT_TRUE(parsed.exited && parsed.exitCode == 0) << python.StdErr();
    // Attributes come in writing order, the one set by hand first. Python's %r shows CR, LF and
    // tab as escapes, so a lost one would be visible. The array of two arrays gives two elements
    // with the same key, one for each inner array.
    const std::string expected =
        "root [version='2' name='Caf\xc3\xa9 \"quoted\" & <tagged> \\'single\\'' lines='one\\r\\ntwo\\tthree' "
        "emoji='\xf0\x9f\x98\x80\xe4\xb8\xad'] ''\n"
        "sub [k='12'] 'body > text & more'\n"
        "list [] '1'\n"
        "list [] 'two'\n"
        "list [] '3.5'\n"
        "quenstrel:array [key='nested'] ''\n"
        "item [] '1'\n"
        "item [] '2'\n"
        "quenstrel:array [key='nested'] ''\n"
        "item [] '3'\n"
        "p:q [] 'prefixed'\n";
    EXPECT_EQ(python.StdOut(), expected);
}
