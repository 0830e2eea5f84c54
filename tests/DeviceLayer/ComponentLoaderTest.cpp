/*
 * Tests ExtensionComponentLoader, which makes extensions through a factory callable and gives them
 * up through a release callable, and BuiltinSystemComponentLoader, which wraps one fixed
 * component. Each FakeExtension writes its Unload calls, release and destruction into one shared
 * Journal, tagged with the number it was created under. Tests compare the journal's entries in
 * order to check which calls happened and in what sequence. Load hands out a weak reference, so
 * whether it has expired shows whether the loader still owns the object.
 */
#include <Common/ExtensionComponentLoader.h>

#include <Common/BuiltinSystemComponentLoader.h>
#include <Common/IExtension.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Records the calls made on every fake extension into one shared journal.
struct Journal
{
    // Each entry reads "<call> <number>", for example "unload 1", and the vector keeps them in the
    // order the calls happened.
    std::vector<std::string> calls;
};

// Only Unload and the destructor do anything observable; the other overrides are empty so the
// class can be instantiated.
class FakeExtension : public Common::IExtension
{
public:
    // The journal is held by shared_ptr because the destructor still writes to it after the loader
    // has dropped the extension.
    FakeExtension(std::shared_ptr<Journal> journal, int number) : journal_(std::move(journal)), number_(number) {}
    ~FakeExtension() override { Note("destroyed"); }

    // A fixed ID that lets a test confirm the loaded object is this fake.
    std::string GetComponentID() const override { return "vell"; }
    std::vector<std::uint8_t> StoreSettings() const override { return {}; }
    void RecallSettings(std::vector<std::uint8_t> const&) override {}
    std::vector<std::uint8_t> StoreSessionSettings() const override { return {}; }
    void RecallSessionSettings(std::vector<std::uint8_t> const&) override {}
    void OnAllComponentsInitialized() override {}
    void Initialize(Common::IDeviceComponentHost&, std::vector<std::vector<std::uint8_t>> const&) override {}
    void CheckDeviceData(std::vector<std::vector<std::uint8_t>> const&) const override {}
    void Unload() override
    {
        // Written before the throw, so a failed unload still leaves "unload N" in the journal.
        Note("unload");
        if (failUnload)
        {
            throw std::runtime_error("unload failed");
        }
    }

    void Note(std::string const& what) const { journal_->calls.push_back(what + " " + std::to_string(number_)); }
    int Number() const { return number_; }

    // Public so a test can make Unload throw on an extension the loader already holds.
    bool failUnload = false;

private:
    std::shared_ptr<Journal> journal_;
    int number_;
};

// The factory pre-increments `made`, so the first extension is number 1 and `made` counts factory
// calls. The release callable's static_cast is valid only because this factory makes nothing but
// FakeExtension.
struct ExtensionLoaderFixture : ::testing::Test
{
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    int made = 0;
    Common::ExtensionComponentLoader loader{
        [this] { return std::make_shared<FakeExtension>(journal, ++made); },
        [](std::shared_ptr<Common::IExtension> extension) {
            static_cast<FakeExtension&>(*extension).Note("release");
        }};
};
} // namespace

// Only "destroyed 1" is expected: loading again drops the old extension without calling its Unload
// or the release callable.
TEST_F(ExtensionLoaderFixture, EachLoadMakesANewObjectAndReleasesTheOldWithoutUnload)
{
    auto first = loader.Load();
    auto second = loader.Load();
    ASSERT_FALSE(second.expired());
    EXPECT_TRUE(first.expired());
    EXPECT_NE(first.lock(), second.lock());
    EXPECT_EQ(second.lock()->GetComponentID(), "vell");
    EXPECT_EQ(journal->calls, std::vector<std::string>{"destroyed 1"});
}

// The expected order is Unload, then release, then destruction. A Load after that calls the
// factory again, so `made` becomes 2.
TEST_F(ExtensionLoaderFixture, UnloadCallsUnloadThenReleaseThenDropsTheExtension)
{
    auto component = loader.Load();
    loader.Unload(component);
    EXPECT_TRUE(component.expired());
    EXPECT_EQ(journal->calls, (std::vector<std::string>{"unload 1", "release 1", "destroyed 1"}));

    auto again = loader.Load();
    EXPECT_FALSE(again.expired());
    EXPECT_EQ(made, 2);
}

// When Unload throws, the exception reaches the caller, release is never called and the extension
// stays loaded.
TEST_F(ExtensionLoaderFixture, FailingUnloadKeepsTheExtension)
{
    auto component = loader.Load();
    std::dynamic_pointer_cast<FakeExtension>(component.lock())->failUnload = true;
    EXPECT_THROW(loader.Unload(component), std::runtime_error);
    EXPECT_FALSE(component.expired());
    EXPECT_EQ(journal->calls, std::vector<std::string>{"unload 1"});
}

TEST_F(ExtensionLoaderFixture, UnloadWithoutLoadDoesNothing)
{
    // An empty weak reference must not call Unload, release or anything else.
    EXPECT_NO_THROW(loader.Unload({}));
    EXPECT_TRUE(journal->calls.empty());
}

// The factory succeeds once and then throws; the extension from the first Load is expected to stay
// alive.
TEST(ExtensionComponentLoader, FailingFactoryKeepsTheLoadedExtension)
{
    auto journal = std::make_shared<Journal>();
    bool fail = false;
    Common::ExtensionComponentLoader loader(
        [&]() -> std::shared_ptr<Common::IExtension> {
            if (fail)
            {
                throw std::runtime_error("no memory");
            }
            return std::make_shared<FakeExtension>(journal, 1);
        },
        [](std::shared_ptr<Common::IExtension>) {});
    auto component = loader.Load();
    fail = true;
    EXPECT_THROW(loader.Load(), std::runtime_error);
    EXPECT_FALSE(component.expired());
}

// The loader accepts empty std::function objects; the failure comes only when one is called, as
// std::bad_function_call.
TEST(ExtensionComponentLoader, EmptyCallablesFailWhenCalled)
{
    Common::ExtensionComponentLoader noFactory({}, [](std::shared_ptr<Common::IExtension>) {});
    EXPECT_THROW(noFactory.Load(), std::bad_function_call);

    auto journal = std::make_shared<Journal>();
    Common::ExtensionComponentLoader noRelease([&] { return std::make_shared<FakeExtension>(journal, 1); }, {});
    auto component = noRelease.Load();
    EXPECT_THROW(noRelease.Unload(component), std::bad_function_call);
}

// The builtin loader neither unloads nor destroys its component, so the journal stays empty and
// every Load returns the same object.
TEST(BuiltinSystemComponentLoader, UnloadLeavesTheComponentAndLoadReturnsItAgain)
{
    auto journal = std::make_shared<Journal>();
    std::shared_ptr<Common::ISystemComponent> component = std::make_shared<FakeExtension>(journal, 1);
    Common::BuiltinSystemComponentLoader loader(component);

    auto loaded = loader.Load();
    EXPECT_EQ(loaded.lock(), component);
    loader.Unload(loaded);
    EXPECT_EQ(loader.Load().lock(), component);
    EXPECT_TRUE(journal->calls.empty());
}
