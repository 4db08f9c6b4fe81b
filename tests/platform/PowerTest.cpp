/*
 * Checks that RequestPowerAction turns the shutdown types 0 to 3 into one logind call each, and
 * how it reports the cases where it cannot. A bad bus address in the environment stands for a
 * machine without a bus, and TLogindMock supplies a private bus with or without logind on it. The
 * mock also records the calls, which the last test reads back. Tests that start the mock skip when
 * its Start returns a reason.
 */
#include "platform/Power.h"

#include "LogindMock.h"
#include "core/Exceptions.h"

namespace {

TEST(PowerTest, WithoutLogindTheRequestFailsWithTheReason)
{
    EnsureCoreApplication();
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    {
        TEnvGuard Bus("DBUS_SYSTEM_BUS_ADDRESS",
                      QStringLiteral("unix:path=") + Dir.path() + QStringLiteral("/no_bus_here"));
        QString Error;
        EXPECT_FALSE(RequestPowerAction(0, &Error));
        EXPECT_TRUE(Error.contains(QLatin1String("cannot be reached"))) << qPrintable(Error);
        // The error text is optional, so a null pointer must not disturb the failure path.
        EXPECT_FALSE(RequestPowerAction(0, nullptr));
    }
    // A bus, but nobody owns logind's name on it.
    TLogindMock Mock;
    const QString Missing = Mock.Start(false);
    if (!Missing.isEmpty())
        GTEST_SKIP() << qPrintable(Missing);
    ASSERT_FALSE(HasFailure());
    QString Error;
    EXPECT_FALSE(RequestPowerAction(3, &Error));
    EXPECT_TRUE(Error.contains(QLatin1String("logind"))) << qPrintable(Error);
}

TEST(PowerTest, AnUnknownShutdownTypeIsAProgrammingError)
{
    // The nearest values on either side of the valid range 0 to 3.
    for (const int Type : {-1, 4}) {
        try {
            RequestPowerAction(Type, nullptr);
            ADD_FAILURE() << "type " << Type << " was accepted";
        } catch (const EAssertionFailed& E) {
            EXPECT_EQ(E.Unit(), QStringLiteral("timed_message"));
        }
    }
}

TEST(PowerTest, EachShutdownTypeAsksLogindWithoutInteraction)
{
    EnsureCoreApplication();
    TLogindMock Mock;
    const QString Missing = Mock.Start();
    if (!Missing.isEmpty())
        GTEST_SKIP() << qPrintable(Missing);
    ASSERT_FALSE(HasFailure());
    const QString Methods[] = {QStringLiteral("PowerOff"), QStringLiteral("Suspend"),
                               QStringLiteral("Hibernate"), QStringLiteral("Reboot")};
    for (int Type = 0; Type < 4; ++Type) {
        SCOPED_TRACE(Type);
        QString Error;
        ASSERT_TRUE(RequestPowerAction(Type, &Error)) << qPrintable(Error);
        // Exactly the methods of the types so far, once each, never interactive.
        for (int Other = 0; Other < 4; ++Other) {
            const QList<QVariantList> Calls = Mock.MethodCalls(Methods[Other]);
            // The mock's record grows over the loop: after type 1, PowerOff and Suspend show one
            // call each, Hibernate and Reboot none.
            ASSERT_EQ(Calls.size(), Other <= Type ? 1 : 0) << qPrintable(Methods[Other]);
            if (!Calls.isEmpty()) {
                EXPECT_EQ(Calls[0], QVariantList{QVariant(false)});
            }
        }
    }
}

} // namespace
