import QtQuick
import QtQml
import Tamrisk 1.0

// Blind-box statistics: the gift statistics page for the boxes opened, with
// the openers' total profit and a ranking by profit beside value and
// quantity.
StatisticsPageBase {
    id: root

    kind: "BlindBox"
    itemName: "盲盒"
    icon: "📦"
    showsProfit: true
    cardName: "blindbox"
    exportName: "box"
    showTimeText: "导出图片是否展示时间"

    Connections {
        target: DataBaseShow
        function onBlindBoxStatsReady(totalValue, totalQuantity, totalProfit, period, date) {
            root.showTotals(totalValue, totalQuantity, totalProfit, period, date)
        }
        function onBlindBoxModelReady(model, period, rankingType, date) {
            root.showRanking(model, period, rankingType, date)
        }
        function onExportBlindBoxImagesReady() {
            root.exportEnded()
        }
    }
}
