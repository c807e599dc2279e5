import QtQuick
import QtQml
import Tamrisk 1.0

// Gift statistics of one local day or month: totals, the sender ranking by
// value or quantity, and for a day the picture exports.
StatisticsPageBase {
    id: root

    kind: "Gift"
    itemName: "礼物"
    icon: "🎁"
    cardName: "gift"
    exportName: "gift"
    showTimeText: "是否展示时间"

    Connections {
        target: DataBaseShow
        function onGiftStatsReady(totalValue, totalQuantity, period, date) {
            root.showTotals(totalValue, totalQuantity, 0, period, date)
        }
        function onGiftModelReady(model, period, rankingType, date) {
            root.showRanking(model, period, rankingType, date)
        }
        function onExportGiftImagesReady() {
            root.exportEnded()
        }
    }
}
