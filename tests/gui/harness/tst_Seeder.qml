import QtQuick
import QtTest
import Tamrisk 1.0
import CorvalenTest 1.0

// The page-test harness itself, run in two time zones: the stand-in answers
// as told, seeded rows land on the local day they were seeded for, and the
// live objects take what the seeder gives them.
PageTest {
    name: "Seeder"

    function init() {
        PageTestSeeder.resetApi()
    }

    function test_apiStandInAnswersAndRecords() {
        compare(BilibiliApi.Init(), false)
        PageTestSeeder.setApiResults("IsLoginSuccess", [false, true])
        compare(BilibiliApi.IsLoginSuccess(), false)
        compare(BilibiliApi.IsLoginSuccess(), true)
        compare(BilibiliApi.IsLoginSuccess(), true)
        PageTestSeeder.setApiResult("RequestLoginQRCode", "file:///tmp/login.png")
        BilibiliApi.RequestLoginQRCode()
        compare(String(BilibiliApi.loginQRCode), "", "the code comes later, as the real one's")
        tryCompare(BilibiliApi, "loginQRCode", "file:///tmp/login.png")
        BilibiliApi.giftExpirationTime = 12
        compare(BilibiliApi.giftExpirationTime, 12)
        compare(PageTestSeeder.apiCalls(),
                ["Init", "IsLoginSuccess", "IsLoginSuccess", "IsLoginSuccess", "RequestLoginQRCode",
                 "setGiftExpirationTime"])
    }

    function test_rowsLandOnTheirLocalDay() {
        verify(PageTestSeeder.setRoomId(4242))
        const day = new Date(2026, 2, 10)           // local calendar day
        const before = new Date(2026, 2, 9, 23, 59, 59, 999)
        const first = new Date(2026, 2, 10, 0, 0, 0, 0)
        const last = new Date(2026, 2, 10, 23, 59, 59, 999)
        const after = new Date(2026, 2, 11, 0, 0, 0, 0)
        verify(PageTestSeeder.seedDanmaku(before, "前一天", 1, "甲"))
        verify(PageTestSeeder.seedDanmaku(first, "零点", 2, "乙"))
        verify(PageTestSeeder.seedDanmaku(last, "最后", 3, "丙"))
        verify(PageTestSeeder.seedDanmaku(after, "后一天", 4, "丁"))
        compare(PageTestSeeder.storedDanmakuCount(day), 2)
        compare(PageTestSeeder.storedDanmakuCount(new Date(2026, 2, 9)), 1)
        compare(PageTestSeeder.storedDanmakuCount(new Date(2026, 2, 11)), 1)
        // time only moves forward
        verify(!PageTestSeeder.seedDanmaku(first, "迟到", 5, "戊"))
        compare(PageTestSeeder.storedDanmakuCount(day), 2)
        verify(PageTestSeeder.seedGift(new Date(2026, 2, 11, 8, 0), "小心心", 100, 3, 7, "庚"))
        verify(PageTestSeeder.seedBlindBox(new Date(2026, 2, 11, 9, 0), "棉花糖", 1000, 1, "心动盲盒", 15000, 7, "庚"))
        verify(PageTestSeeder.seedSignIn(new Date(2026, 2, 11, 10, 0), 7, "庚", 4))
    }

    function test_settingsSavesAreCounted() {
        PageTestSeeder.setRobotAccount(4242, "机器人", String(PageTestSeeder.pictureUrl()))
        compare(Number(SettingsManager.GetRobotUID()), 4242)
        compare(SettingsManager.GetRobotUname(), "机器人")
        const saves = PageTestSeeder.settingsSaveCount()
        const value = SettingsManager.CanPKNotice()
        SettingsManager.SetCanPKNotice(value)     // unchanged: not saved
        compare(PageTestSeeder.settingsSaveCount(), saves)
        SettingsManager.SetCanPKNotice(!value)
        compare(PageTestSeeder.settingsSaveCount(), saves + 1)
        verify(PageTestSeeder.lastSavedSettings().indexOf('"canPKNotice":' + !value) >= 0, PageTestSeeder.lastSavedSettings())
    }

    function test_recordModelForAnswerSignals() {
        const model = PageTestSeeder.danmakuRecordModel([
            { at: new Date(2026, 2, 10, 8, 5), content: "<i>第一条</i>", uid: 1, uname: "甲" },
            { at: new Date(2026, 2, 10, 23, 59), content: "第二条", uid: 2, uname: "乙" },
        ])
        compare(model.rowCount(), 2)
        const user = 257, text = 258, time = 259
        compare(model.data(model.index(0, 0), user), "甲")
        compare(model.data(model.index(0, 0), text), "<i>第一条</i>")
        compare(model.data(model.index(0, 0), time), "08:05")  // local time of the test's zone
        compare(model.data(model.index(1, 0), time), "23:59")
    }

    function test_statisticsModelsForAnswerSignals() {
        const ranking = PageTestSeeder.rankingModel(0, [
            { uid: 7, name: "庚", value: 12.5 },
            { uid: 8, name: "辛", value: 3 },
        ])
        if (!ranking)
            skip("the statistics models are not part of the program yet")
        compare(ranking.rowCount(), 2)
        compare(ranking.data(ranking.index(0, 0), 258), "庚")
        compare(ranking.data(ranking.index(0, 0), 259), "12.50")
        const signIns = PageTestSeeder.signInModel([{ uid: 9, uname: "壬", streak: 5, at: new Date(2026, 2, 10, 20, 0) }])
        compare(signIns.rowCount(), 1)
        compare(signIns.data(signIns.index(0, 0), 257), "壬")
        compare(signIns.data(signIns.index(0, 0), 258), 5)
        compare(signIns.data(signIns.index(0, 0), 259).getHours(), 20)  // local time of the test's zone
    }

    // Pages apply answers that echo their request; tests emit those answers
    // with arguments of their choice by calling the signal.
    Connections {
        id: answers
        target: DataBaseShow
        property var stats: null
        property var ranking: null
        function onGiftStatsReady(totalValue, totalQuantity, selectedPeriod, selectedDate) {
            stats = [totalValue, totalQuantity, selectedPeriod, selectedDate]
        }
        function onGiftModelReady(model, selectedPeriod, selectedRankingType, selectedDate) {
            ranking = [model.rowCount(), selectedPeriod, selectedRankingType, selectedDate]
        }
    }

    function test_answerSignalsWithChosenArguments() {
        const day = new Date(2026, 2, 10)
        DataBaseShow.giftStatsReady(1234.5, 7, 1, day)
        compare(answers.stats[0], 1234.5)
        compare(answers.stats[1], 7)
        compare(answers.stats[2], 1)
        // a date reaches QML as a Date at UTC midnight of that day
        compare(answers.stats[3].getUTCDate(), 10)
        compare(answers.stats[3].getUTCHours(), 0)
        const model = PageTestSeeder.rankingModel(1, [{ uid: 3, name: "丙", value: 4 }])
        DataBaseShow.giftModelReady(model, 0, 1, day)
        compare(answers.ranking[0], 1)
        compare(answers.ranking[2], 1)
    }

    function test_liveDanmakuAndPkOpponent() {
        const rows = DanmakuModel.rowCount()
        PageTestSeeder.addDanmaku("观众", "<b>你好</b>", 3)
        tryVerify(() => DanmakuModel.rowCount() === rows + 1, 5000)
        PageTestSeeder.setPkOpponent({ uid: 99, uname: "对手", face: String(PageTestSeeder.pictureUrl()), fanCount: 10, guardCount: 2 },
                                     [{ uid: 5, uname: "甲", contribution: 10, guardLevel: 3 },
                                      { uid: 6, uname: "乙", contribution: 30, guardLevel: 1 }])
        tryVerify(() => PkOppositeHomepage.GetOppositeUserUid() === "99", 5000)
        compare(PkOppositeHomepage.GetOppositeUserName(), "对手")
        compare(PkOppositeHomepage.GetOppositeAnchorAudiencesCount(), 2)
        compare(PkOppositeHomepage.GetTotalRankcount(), 40)
        compare(PkOppositeHomepage.GetOppositeUserAdmiralOnline(), 1)
    }
}
