import QtQuick
import QtTest
import Tamrisk 1.0
import CorvalenTest 1.0

// The page-test harness itself, run in two time zones: the stand-in answers
// as told, seeded rows land on the local day they were seeded for, and the
// live objects take what the seeder gives them.
TestCase {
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
        PageTestSeeder.setApiResult("GetLoginQRCode", "file:///tmp/login.png")
        compare(String(BilibiliApi.GetLoginQRCode()), "file:///tmp/login.png")
        BilibiliApi.giftExpirationTime = 12
        compare(BilibiliApi.giftExpirationTime, 12)
        compare(PageTestSeeder.apiCalls(),
                ["Init", "IsLoginSuccess", "IsLoginSuccess", "IsLoginSuccess", "GetLoginQRCode", "setGiftExpirationTime"])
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

    function test_liveDanmakuAndPkOpponent() {
        const rows = DanmakuModel.rowCount()
        PageTestSeeder.addDanmaku("观众", "<b>你好</b>", 3)
        tryVerify(() => DanmakuModel.rowCount() === rows + 1, 5000)
        PageTestSeeder.setPkOpponent({ uid: 99, uname: "对手", face: String(PageTestSeeder.pictureUrl()), fanCount: 10, guardCount: 2 },
                                     [{ uid: 5, uname: "甲", contribution: 10, guardLevel: 3 },
                                      { uid: 6, uname: "乙", contribution: 30, guardLevel: 1 }])
        tryVerify(() => PkOppositeHomepage.GetOppositeUserUid() === 99, 5000)
        compare(PkOppositeHomepage.GetOppositeUserName(), "对手")
        compare(PkOppositeHomepage.GetOppositeAnchorAudiencesCount(), 2)
        compare(PkOppositeHomepage.GetTotalRankcount(), 40)
        compare(PkOppositeHomepage.GetOppositeUserAdmiralOnline(), 1)
    }
}
