#include <gtest/gtest.h>

#include <QSysInfo>
#include <QTemporaryDir>

#include "mqtt/mqtt_options.h"

namespace corvelle {
namespace {

std::variant<MqttSettings, QString> Read(QStringList arguments) {
    QCommandLineParser parser;
    AddMqttOptions(parser, QStringLiteral("corvelled"));
    arguments.prepend(QStringLiteral("corvelled"));
    EXPECT_TRUE(parser.parse(arguments)) << parser.errorText().toStdString();
    return ReadMqttOptions(parser, QStringLiteral("corvelled"));
}

TEST(MqttOptions, DefaultsAndExplicitValues) {
    EXPECT_FALSE(std::get<MqttSettings>(Read({})).enabled);

    const auto plain = std::get<MqttSettings>(Read({"--mqtt", "mqtt://broker.example"}));
    EXPECT_TRUE(plain.enabled);
    EXPECT_EQ(plain.host, "broker.example");
    EXPECT_EQ(plain.port, 1883);
    EXPECT_FALSE(plain.tls);
    // A console and a service on one host never take each other's session.
    EXPECT_EQ(plain.clientId, "corvelled-" + QSysInfo::machineHostName());
    EXPECT_EQ(plain.prefix, "corvelle");
    EXPECT_EQ(plain.qos, 1);
    EXPECT_FALSE(plain.relayCommands);
    EXPECT_EQ(std::get<MqttSettings>(Read({"--mqtt", "mqtts://broker.example"})).port, 8883);

    const auto given = std::get<MqttSettings>(
        Read({"--mqtt", "MQTTS://[::1]:9883", "--mqtt-id", "hall-2", "--mqtt-prefix", "plant/east",
              "--mqtt-qos", "0", "--mqtt-relay-commands"}));
    EXPECT_EQ(given.host, "::1");
    EXPECT_EQ(given.port, 9883);
    EXPECT_TRUE(given.tls);
    EXPECT_EQ(given.clientId, "hall-2");
    EXPECT_EQ(given.prefix, "plant/east");
    EXPECT_EQ(given.qos, 0);
    EXPECT_TRUE(given.relayCommands);
    EXPECT_FALSE(given.alarmAcks);

    const auto acks =
        std::get<MqttSettings>(Read({"--mqtt", "mqtt://broker", "--mqtt-commands", "ack"}));
    EXPECT_TRUE(acks.alarmAcks);
    EXPECT_FALSE(acks.relayCommands);
    const auto both =
        std::get<MqttSettings>(Read({"--mqtt", "mqtt://broker", "--mqtt-commands", "relay,ack"}));
    EXPECT_TRUE(both.alarmAcks && both.relayCommands);
}

TEST(MqttOptions, RejectsValuesThatWouldMisbehave) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("file"));
    QFile(file).open(QIODevice::WriteOnly);
    const QStringList url{"--mqtt", "mqtt://broker"};
    const QList<QStringList> wrong{
        {"--mqtt", "http://broker"},
        {"--mqtt", "mqtt://"},
        {"--mqtt", "mqtt://user:secret@broker"},
        {"--mqtt", "mqtt://broker/topic"},
        {"--mqtt", "mqtt://broker:0"},
        {"--mqtt", "mqtt://broker:65536"},
        {"--mqtt-qos", "1"},
        url + QStringList{"--mqtt-qos", "2"},
        url + QStringList{"--mqtt-commands", "ack,reboot"},
        {"--mqtt-commands", "ack"},
        url + QStringList{"--mqtt-id", "a+b"},
        url + QStringList{"--mqtt-id", "a/b"},
        url + QStringList{"--mqtt-id", ""},
        url + QStringList{"--mqtt-id", "line\nbreak"},
        url + QStringList{"--mqtt-id", QStringLiteral("c1\u0085")},
        // What an argument that is not UTF-8 decodes to.
        url + QStringList{"--mqtt-id", QStringLiteral("bad\uFFFD")},
        url + QStringList{"--mqtt-id", QStringLiteral("non\uFDD0char")},
        url + QStringList{"--mqtt-prefix", ""},
        url + QStringList{"--mqtt-prefix", "plant//east"},
        url + QStringList{"--mqtt-prefix", "/plant"},
        url + QStringList{"--mqtt-prefix", "plant/#"},
        url + QStringList{"--mqtt-prefix", "$SYS"},
        url + QStringList{"--mqtt-cafile", file},
        {"--mqtt", "mqtts://broker", "--mqtt-cafile", dir.filePath("missing")},
        url + QStringList{"--mqtt-password-file", file},
        url + QStringList{"--mqtt-user", "u", "--mqtt-password-file", dir.filePath("missing")},
    };
    for (const QStringList& arguments : wrong) {
        EXPECT_TRUE(std::holds_alternative<QString>(Read(arguments)))
            << arguments.join(' ').toStdString();
    }
}

TEST(MqttOptions, PasswordFromTheFileElseTheEnvironment) {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("password")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("s3cret pass\r\nsecond line\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    qputenv("CORVELLE_MQTT_PASSWORD", "from-environment");
    const QStringList user{"--mqtt", "mqtt://broker", "--mqtt-user", "console"};
    EXPECT_EQ(
        std::get<MqttSettings>(Read(user + QStringList{"--mqtt-password-file", file.fileName()}))
            .password,
        "s3cret pass");
    // Read once, then gone from the environment that children inherit.
    EXPECT_FALSE(qEnvironmentVariableIsSet("CORVELLE_MQTT_PASSWORD"));
    qputenv("CORVELLE_MQTT_PASSWORD", "from-environment");
    const auto fromEnvironment = std::get<MqttSettings>(Read(user));
    EXPECT_EQ(fromEnvironment.user, "console");
    EXPECT_EQ(fromEnvironment.password, "from-environment");
    EXPECT_FALSE(qEnvironmentVariableIsSet("CORVELLE_MQTT_PASSWORD"));

    file.setPermissions(file.permissions() | QFileDevice::ReadGroup);
    EXPECT_TRUE(std::holds_alternative<QString>(
        Read(user + QStringList{"--mqtt-password-file", file.fileName()})));
}

}  // namespace
}  // namespace corvelle
