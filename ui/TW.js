// The page script: loaded by the start page and by every page in its frames.
//
// The program's WebBrowser control shows the pages in its default document mode, so
// this file is ECMAScript 3 for old Internet Explorer: no JSON object, no
// addEventListener, no textContent, no array helpers of later editions.
//
// Commands go down through window.external.QAVSysCall; every result comes back as a
// triple through ReceiveMsgFromC on the start page. The run state lives in the start
// page's globals; pages in its frames reach it through their parent window (for the
// start page itself, parent is the same window).

// ---- Edition values: a bank's build replaces these (the build fills them in from
// ---- its edition settings; the defaults are placeholders).
var EDITION_BANK_SITE_URL = "http://www.morvale-bank.example/";
var EDITION_CERT_DOWNLOAD_URL = "http://www.morvale-bank.example/certdownload/";

// ---- Run state (start page) ----
var bIsDetector = fnIsDetector();
var Latest_Title = "";
var Errcode_Num = 0;
var progress_Bar_percent = 0;
var IsRepair = 0;
var hasError = false;
var hasnetError = false;
var PinRetryCount = 6;

var LastDivFrame = "";
var LastToolbarButton = 0;

var TEXT_NOT_IN_PROGRAM = "请使用Morvale银行网银助手打开此文件！";
var TEXT_CONGRATULATIONS =
    "&nbsp;&nbsp;&nbsp;恭喜您，您的电脑已达到使用Morvale银行网上银行的最优环境配置，可以放心使用！";

// Ids that open a result group, for a check or repair and for an update.
var CHECK_TITLES = ["TITLE_RG", "TITLE_IE", "TITLE_CT", "TITLE_WS", "TITLE_RC", "TITLE_MW", "TITLE_UK",
    "TITLE_CS", "TITLE_SSL", "TITLE_DRIV", "TITLE_ICON", "TITLE_NET"];
var UPDATE_TITLES = ["TITLE_RG", "TITLE_IE", "TITLE_CT", "TITLE_WS", "TITLE_RC", "TITLE_MW", "TITLE_UK",
    "TITLE_CS", "TITLE_UPDATE"];
// Warnings that are no fault of the PC's set-up.
var NOT_AN_ERROR_IDS = ["AUTORUN1", "UKEY_NO_KEY", "IEDEFAULT1"];

// Key picture by the tag the program sends; the type-13 picture has no resource,
// so its image fails to load and hides itself.
var KEY_PICTURES = {
    "ROVEL_480Auto": "KS480Auto.png",
    "ROVEL_ZKEY": "ZKEY.png",
    "ROVEL_QKEY": "QKEY.png",
    "ROVEL_QKEY_K71": "QKEY_K71.png"
};

// Toolbar button -> frame block.
var TOOLBAR_BLOCKS = ["", "envinfo", "check", "certinfo", "login", "help"];

// ---- Small helpers ----

function InList(list, value)
{
    for (var i = 0; i < list.length; i++) {
        if (list[i] == value) {
            return true;
        }
    }
    return false;
}

function StartDocument()
{
    return parent.document;
}

function FrameDocument(name)
{
    return parent.frames[name].document;
}

function ById(doc, id)
{
    return doc.getElementById(id);
}

function ShowElement(doc, id, show)
{
    var el = doc.getElementById(id);
    if (el) {
        el.style.display = show ? "" : "none";
    }
}

function SetHtml(doc, id, html)
{
    doc.getElementById(id).innerHTML = html;
}

// Texts read from the key are shown as text: a token label is no markup.
function SetText(doc, id, text)
{
    var el = doc.getElementById(id);
    while (el.firstChild) {
        el.removeChild(el.firstChild);
    }
    el.appendChild(doc.createTextNode(String(text)));
}

function TwoDigits(n)
{
    return n < 10 ? "0" + n : String(n);
}

// "2024-1-5 9:03:07": month, day and hour without a leading zero.
function FormatRunTime(d)
{
    return d.getFullYear() + "-" + (d.getMonth() + 1) + "-" + d.getDate() + " " + d.getHours() + ":" +
        TwoDigits(d.getMinutes()) + ":" + TwoDigits(d.getSeconds());
}

// ---- Commands to the program ----

function QAV_IsOpenByQAVApp()
{
    try {
        return typeof window.external != "undefined" && window.external != null &&
            !!window.external.QAVSysCall;
    } catch (e) {
        return false;
    }
}

// The presence test above already turns a script error into false.
function fnIsDetector()
{
    return QAV_IsOpenByQAVApp();
}

function QAV_SysCall()
{
    if (!QAV_IsOpenByQAVApp()) {
        return;
    }
    if (arguments.length < 1 || arguments.length > 2) {
        alert("参数不正确，您应该传递一到两个参数！");
        return;
    }
    if (arguments.length == 1) {
        return window.external.QAVSysCall(arguments[0], {});
    }
    return window.external.QAVSysCall(arguments[0], arguments[1]);
}

function GetEnvInfo()
{
    return QAV_SysCall(1, "GetEnvInfo");
}

function ProgressHtml(n, percent)
{
    return '<div class="progress"><div id="load_progress' + n + '" class="progress_bar" style="width:' +
        percent + '%"></div></div>';
}

// A run starts: its counters back to zero, an empty bar and the running text in tip
// cell n, the buttons beside it hidden and the result page emptied.
// cls: the class the tip cell takes while the run goes on; none keeps the cell's own.
function StartRun(n, text, cls)
{
    var s = parent;
    s.Errcode_Num = 0;
    s.hasError = false;
    s.progress_Bar_percent = 0;
    var cell = ById(StartDocument(), "topInfo" + n);
    if (cls) {
        cell.className = cls;
    }
    cell.innerHTML = ProgressHtml(n, 0) + text + '<span id="load_percent' + n + '">0%</span>，请稍候.... ';
    ShowElement(StartDocument(), "topBtn" + n, false);
    SetHtml(FrameDocument("mainframe2"), "result_check", "");
}

function StartCheckRun(repair, text)
{
    parent.IsRepair = repair;
    StartRun("4", text, "loadingTip");
    var results = FrameDocument("mainframe2");
    ShowElement(results, "notice_check", false);
    if (!repair) {
        ShowElement(results, "notice_update", false);
    }
}

function CheckAll()
{
    if (!parent.bIsDetector) {
        return;
    }
    StartCheckRun(0, "正在进行检测，已完成 ");
    return QAV_SysCall(2, "CheckAll");
}

function repairAll()
{
    if (!parent.bIsDetector) {
        return;
    }
    StartCheckRun(1, "正在进行修复，已完成 ");
    return QAV_SysCall(3, "RepairAll");
}

function UpdateDriver()
{
    StartRun("3", "正在进行更新，已完成 ");
    ShowElement(FrameDocument("mainframe2"), "notice_update", false);
    return QAV_SysCall(4, "UpdateDriver");
}

function GetUSBKeyInfo()
{
    return QAV_SysCall(5, "GetUSBKeyInfo");
}

// ---- Results from the program ----

function ReceiveMsgFromC(funcName, msg1, msg2)
{
    if (funcName == "GetEnvInfo") {
        WriteEnvInfoResault(msg1, msg2);
    } else if (funcName == "DeviceChange") {
        DeviceChangeResault(msg1, msg2);
    } else if (funcName == "CheckAll" || funcName == "RepairAll") {
        window.frames["mainframe2"].addResult(msg1, msg2);
    } else if (funcName == "UpdateDriver") {
        window.frames["mainframe2"].addResult_up(msg1, msg2);
    } else if (funcName == "GetUSBKeyInfo") {
        WriteUSBKeyInfoResault(msg1, msg2);
    }
}

function SetKeyPicture(tag)
{
    var img = ById(StartDocument(), "usbkeyimg");
    if (KEY_PICTURES.hasOwnProperty(tag)) {
        img.style.visibility = "visible";
        img.src = KEY_PICTURES[tag];
    } else {
        img.style.visibility = "hidden";
        img.removeAttribute("src");
    }
}

function WriteEnvInfoResault(name, value)
{
    var doc = FrameDocument("mainframe1");
    if (name == "OS") {
        SetHtml(doc, "OSVersion_span", value);
    } else if (name == "IE") {
        SetHtml(doc, "IEVersion_span", value);
    } else if (name == "UK") {
        SetHtml(doc, "USBKeyType_span", value);
    } else if (name == "NET") {
        if (value == "NotConnect") {
            SetHtml(doc, "NetStatus_span", "未连接");
            parent.hasnetError = true;
        } else {
            SetHtml(doc, "NetStatus_span", "已连接");
            parent.hasnetError = false;
        }
    } else if (name == "UKType") {
        SetKeyPicture(value);
    }
}

// A key came or went: show its name and read it again, so the key page follows.
function DeviceChangeResault(name, value)
{
    if (name == "UKType") {
        SetKeyPicture(value);
    } else if (name == "UK") {
        SetHtml(FrameDocument("mainframe1"), "USBKeyType_span", value);
        GetUSBKeyInfo();
    }
}

var KEY_FIELDS = {
    "TokenName": "usbkey_name_span",
    "TokenSN": "usbkey_serial_span",
    "TokenPinErrNum": "usbkey_passwd_span",
    "CertCN": "cert_DN_span",
    "CertSN": "cert_SN_span",
    "CertTimeNotAfter": "cert_date_span"
};

function WriteUSBKeyInfoResault(name, value)
{
    var doc = FrameDocument("mainframe4");
    if (name == "FIRSTMSG") {
        // A new read: nothing of the previous key may stay on the page.
        for (var f in KEY_FIELDS) {
            if (KEY_FIELDS.hasOwnProperty(f)) {
                SetText(doc, KEY_FIELDS[f], "");
            }
        }
        SetHtml(doc, "ukey_error_notice", "");
        SetHtml(doc, "btn_downloadcert", "");
        ShowElement(doc, "Existcert", false);
        ShowElement(doc, "Notexistcert", false);
        if (value == "FAIL") {
            ShowElement(doc, "CertInfo_USBKey", false);
            ShowElement(doc, "id_check_info_nokeytips", true);
        } else {
            ShowElement(doc, "CertInfo_USBKey", true);
            ShowElement(doc, "id_check_info_nokeytips", false);
            ShowElement(doc, "DownloadCertHTML", false);
            ShowElement(doc, "div_show_neterror", false);
        }
    } else if (name == "CERTEXISTORNOT") {
        if (value == "Exist") {
            ShowElement(doc, "Existcert", true);
            ShowElement(doc, "Notexistcert", false);
        } else {
            ShowElement(doc, "Existcert", false);
            ShowElement(doc, "Notexistcert", true);
            SetHtml(doc, "ukey_error_notice", "USBKey中无证书");
        }
    } else if (name == "CertStatus") {
        if (value == "OK") {
            SetHtml(doc, "ukey_error_notice", "");
        } else if (value == "FALSE") {
            SetHtml(doc, "ukey_error_notice", "证书不在有效期，请更新证书！");
        }
        if (parent.PinRetryCount === 0) {
            SetHtml(doc, "ukey_error_notice", "USBKey已锁死，请到银行申请证书恢复！");
        }
    } else if (KEY_FIELDS.hasOwnProperty(name)) {
        SetText(doc, KEY_FIELDS[name], value);
        if (name == "TokenPinErrNum") {
            var tries = parseInt(value, 10);
            parent.PinRetryCount = tries;
            SetHtml(doc, "btn_downloadcert", tries < 6 ? "恢复证书" : "");
        }
    }
}

function Popup_DownloadCert()
{
    window.open(EDITION_CERT_DOWNLOAD_URL, "_blank");
    return false;
}

function Popup_BankSite()
{
    window.open(EDITION_BANK_SITE_URL, "_blank");
    return false;
}

// ---- Result list of a check, repair or update (runs in frame mainframe2) ----

function MessageOf(id)
{
    if (!errList.hasOwnProperty(id)) {
        throw new Error("no message " + id);
    }
    return errList[id];
}

function ItemClass(status)
{
    if (status == "2") {
        return "result_error";
    }
    if (status == "1") {
        return "result_warning";
    }
    return "result_ok";
}

function OpenResultGroup(id)
{
    var legendHtml = MessageOf(id).errmsg;
    if (parent.IsRepair == 1) {
        legendHtml = legendHtml.replace("检测", "修复");
    }
    parent.Latest_Title = id;
    var box = document.createElement("fieldset");
    box.className = "result";
    var legend = document.createElement("legend");
    legend.innerHTML = legendHtml;
    box.appendChild(legend);
    var list = document.createElement("ul");
    list.id = "ul_" + id;
    box.appendChild(list);
    document.getElementById("result_check").appendChild(box);
}

// One result item in the current group; fails (and shows nothing) for an id without
// a message or when no group is open.
function AppendResultItem(id, value)
{
    var msg = MessageOf(id);
    var list = document.getElementById("ul_" + parent.Latest_Title);
    if (!list) {
        throw new Error("no group " + parent.Latest_Title);
    }
    // the program composes these texts itself, HTML included
    var html = msg.errmsg == VALUE_TEXT ? value : msg.errmsg;
    if (msg.fmt != "") {
        html += " (" + msg.fmt + ")";
    }
    parent.Errcode_Num++;
    var item = document.createElement("li");
    item.id = "li" + parent.Errcode_Num;
    item.className = ItemClass(msg.status);
    item.innerHTML = html;
    list.appendChild(item);
    if (msg.status != "0") {
        if (id == "WEB1") {
            parent.hasnetError = true;
        } else if (!InList(NOT_AN_ERROR_IDS, id)) {
            parent.hasError = true;
        }
    }
}

function SetProgress(n, percent)
{
    var doc = StartDocument();
    var bar = doc.getElementById("load_progress" + n);
    if (bar) {
        bar.style.width = percent + "%";
    }
    var text = doc.getElementById("load_percent" + n);
    if (text) {
        text.innerHTML = percent + "%";
    }
}

function AdvanceProgress(n, step)
{
    var s = parent;
    s.progress_Bar_percent = Math.min(100, s.progress_Bar_percent + step);
    SetProgress(n, s.progress_Bar_percent);
}

// The summary of an ended run: a full bar, the text and the time line.
function FinishTip(n, className, text, timeLabel)
{
    var cell = ById(StartDocument(), "topInfo" + n);
    cell.className = className;
    var html = ProgressHtml(n, 100);
    if (text != "") {
        html += text + "<br>" + timeLabel + "(" + FormatRunTime(new Date()) + ")";
    }
    cell.innerHTML = html;
    parent.progress_Bar_percent = 0;
}

function addResult(id, value)
{
    try {
        id = id.toUpperCase();
        if (value != "0") {
            if (InList(CHECK_TITLES, id)) {
                OpenResultGroup(id);
            } else if (id == "REPAIRING") {
                AdvanceProgress("4", 7);
            } else {
                AppendResultItem(id, value);
                AdvanceProgress("4", 4);
            }
        } else {
            ManageTheLastmsg(id);
        }
    } catch (e) {
    }
}

function ManageTheLastmsg(id)
{
    var s = parent;
    if (s.IsRepair == 1) {
        try {
            AppendResultItem(id, "0");
        } catch (e) {
        }
        if (id == "REPAIR0") {
            if (s.hasError) {
                FinishTip("4", "tipResultError", "修复操作失败，请重新执行修复！", "执行时间");
            } else {
                FinishTip("4", "tipResultOK", TEXT_CONGRATULATIONS, "执行时间");
            }
        } else if (id == "REPAIR1") {
            FinishTip("4", "tipResultError", "您已经放弃了修复操作！", "执行时间");
        } else {
            FinishTip("4", "tipResultError", "在线更新操作失败，请重新执行操作！", "执行时间");
        }
    } else {
        if (s.hasError && s.hasnetError) {
            FinishTip("4", "tipResultError", '为了使您的电脑达到使用Morvale银行网上银行的最优环境配置，请查阅详细的检测结果，可以点击"一键修复"按钮进行除网络问题的修复！', "检测时间");
        } else if (s.hasError) {
            FinishTip("4", "tipResultError", '为了使您的电脑达到使用Morvale银行网上银行的最优环境配置，请查阅详细的检测结果，可以点击"一键修复"按钮进行修复！', "检测时间");
        } else if (s.hasnetError) {
            FinishTip("4", "tipResultError", "您的电脑已有Morvale银行网上银行相关环境，但存在网络问题，还不能正常使用网银，请检查！", "检测时间");
        } else {
            FinishTip("4", "tipResultOK", TEXT_CONGRATULATIONS, "检测时间");
        }
    }
    ShowElement(StartDocument(), "topBtn4", true);
}

function addResult_up(id, value)
{
    try {
        if (value != "0") {
            if (InList(UPDATE_TITLES, id)) {
                OpenResultGroup(id);
            } else {
                AdvanceProgress("3", 7);
            }
        } else {
            ManageTheLastmsg_up(id);
        }
    } catch (e) {
    }
}

function ManageTheLastmsg_up(id)
{
    try {
        AppendResultItem(id, "0");
    } catch (e) {
    }
    if (id == "VERSION0") {
        FinishTip("3", "tipResultOK", "您的网银驱动为最新版本，不需要更新。", "检测时间");
    } else if (id == "UPDATE0") {
        FinishTip("3", "tipResultOK", TEXT_CONGRATULATIONS, "执行时间");
    } else if (id == "UPDATE2") {
        FinishTip("3", "tipResultError", "更新操作失败，请检查网络是否连通！", "执行时间");
    } else if (id == "UPDATE3") {
        FinishTip("3", "tipResultError", "更新操作失败，请重启电脑后再次进行更新！", "执行时间");
    } else {
        FinishTip("3", "", "", "");
    }
    ShowElement(StartDocument(), "topBtn3", true);
}

// ---- Toolbar, page tabs and frame blocks (start page) ----

function tbb_click(n)
{
    var doc = StartDocument();
    var s = parent;
    if (s.LastToolbarButton) {
        ById(doc, "tbb_" + s.LastToolbarButton).className = "tbb_" + s.LastToolbarButton;
        ShowElement(doc, "pt_" + s.LastToolbarButton, false);
    }
    ById(doc, "tbb_" + n).className = "tbb_" + n + "_hover";
    ShowElement(doc, "pt_" + n, true);
    s.LastToolbarButton = n;
}

function ptb_click(n)
{
    var tab = ById(StartDocument(), "ptb_" + n + "_1");
    tab.className = "ptb_select";
    tab.style.display = "none";
}

function ShowDivFrame(name)
{
    var doc = StartDocument();
    var s = parent;
    if (s.LastDivFrame != "") {
        ShowElement(doc, "divframe_" + s.LastDivFrame, false);
    }
    ShowElement(doc, "divframe_" + name, true);
    s.LastDivFrame = name;
}

function ToolbarClick(n)
{
    tbb_click(n);
    ptb_click(n);
    ShowDivFrame(TOOLBAR_BLOCKS[n]);
    if (n == 2) {
        CheckAll();
    } else if (n == 3) {
        GetUSBKeyInfo();
    }
}

function InitStartPage()
{
    ToolbarClick(1);
    if (!fnIsDetector()) {
        alert(TEXT_NOT_IN_PROGRAM);
        return;
    }
    GetEnvInfo();
}

// ---- The message table: text, detail, status ("0" good, "1" warning, "2" error,
// ---- empty for a group title) and a button caption that nothing reads ----

var errList = {};

function AddMsg(id, errmsg, fmt, status, btv)
{
    errList[id] = {errmsg: errmsg, fmt: fmt, status: status, btv: btv || ""};
}

// The text of the ids whose item shows the value the program sends.
var VALUE_TEXT = "OS info";

AddMsg("TITLE_ICON", '检测结果图例：<img src="icon_ok.png"> 正常 <img src="icon_warning.png"> 警告 <img src="icon_error.png"> 错误', "", "");
AddMsg("TITLE_WS", "系统状态检测结果：", "", "");
AddMsg("TITLE_NET", "网络检测结果：", "", "");
AddMsg("TITLE_IE", "IE设置检测结果：", "", "");
AddMsg("TITLE_CT", "控件检测结果：", "", "");
AddMsg("TITLE_DRIV", "网银驱动检测结果：", "", "");
AddMsg("TITLE_UK", "Morvale银行USBKey检测结果：", "", "");
AddMsg("TITLE_CS", "修复结果：", "", "");
AddMsg("TITLE_UPDATE", "在线更新结果：", "", "");
AddMsg("TITLE_RG", "注册表检测结果：", "", "");
AddMsg("TITLE_RC", "根证书检测结果：", "", "");
AddMsg("TITLE_MW", "中间件检测结果：", "", "");
AddMsg("TITLE_SSL", "SSL缓存检测结果：", "", "");

AddMsg("OS0", VALUE_TEXT, "", "0");
AddMsg("OS1", VALUE_TEXT, "您的操作系统版本过旧，请及时更新", "1");
AddMsg("USER", VALUE_TEXT, "", "0");
AddMsg("IEVER", VALUE_TEXT, "", "0");
AddMsg("IEVER1", VALUE_TEXT, "您的IE浏览器操作系统版本过旧，请及时更新", "1");
AddMsg("GETDISKLETTER0", VALUE_TEXT, "", "0");
AddMsg("GETDISKLETTER1", VALUE_TEXT, "", "1");
AddMsg("GETDISKLETTER2", VALUE_TEXT, "", "2");
AddMsg("GUANGQU03", VALUE_TEXT, "", "1");
AddMsg("UKEY_KV2372", VALUE_TEXT, "", "0");
AddMsg("UKEY_KV2375", VALUE_TEXT, "", "1");
AddMsg("GATEWAY", VALUE_TEXT, "", "0");
AddMsg("IPADDR", VALUE_TEXT, "", "0");
AddMsg("DNS", VALUE_TEXT, "", "0");

AddMsg("WEB0", "网络状态正常", "", "0");
AddMsg("WEB1", "网络状态异常", "网络不通,不能进行网银交易", "2");
AddMsg("WEB2", "Morvale银行网银网站无法访问", "请检查网络是否连通", "2");
AddMsg("WEB3", "网络连接速度较慢", "", "1");
AddMsg("GATEWAY_ERR", "获取默认网关失败", "", "2");
AddMsg("IPADDR_ERR", "获取IP地址失败", "", "2");
AddMsg("DNS_ERR", "获取DNS服务器地址失败", "", "2");
AddMsg("HOST0", "HOST文件正常", "", "0");
AddMsg("HOST2", "HOST文件被篡改", "", "2");
AddMsg("AUTORUN0", "系统自动播放功能:开启", "", "0");
AddMsg("AUTORUN1", "系统自动播放功能:关闭", "", "1");
AddMsg("AUTORUN2", "系统自动播放功能:关闭", "系统为Vista或Windows 7,视为正常", "0");
AddMsg("GUANGQU01", "系统光驱驱动存在异常", '请"一键修复"并重新插拔UKey', "1");
AddMsg("GUANGQU02", "系统光驱驱动正常", "", "0");
AddMsg("HTTPSSTATUSOK", "网银链接状态:  HTTPS正常", "", "0");
AddMsg("HTTPSSTATUSERR", "网银链接状态:  HTTPS异常", "", "2");

AddMsg("SITE0", "您已将Morvale银行网银相关网址加入了可信任站点", "", "0");
AddMsg("SITE10", "Morvale银行网银相关网址没有加入可信任站点", "您没有将Morvale银行相关网址全部加入可信任站点，建议立即一键修复！", "2");
AddMsg("SITE20", "Morvale银行网银相关网址只有部分加入了可信任站点", "建议立即一键修复！", "1");
AddMsg("SITE30", "读取可信任站点设置失败", "", "2");
AddMsg("IELEVEL2", "IE安全设置正确", "", "0");
AddMsg("IELEVEL0", "IE安全设置不正确", "您的IE浏览器安全设置不符合Morvale银行网银设置，为了您的网银安全，建议修改IE安全设置！", "2");
AddMsg("IELEVEL3", "IE安全级别过高", "可能影响Morvale银行网银控件的正常使用", "1");
AddMsg("IELEVEL4", "IE安全级别过低", "为了您的网银安全，建议修改IE安全设置！", "1");
AddMsg("IEDEFAULT0", "IE为系统默认浏览器", "", "0");
AddMsg("IEDEFAULT1", "IE不是系统默认浏览器", "", "1");
AddMsg("REG0", "Morvale银行网银相关注册表项检测正常", "", "0");
AddMsg("REG2", "Morvale银行网银相关注册表项检测失败", "建议一键修复后重新检测", "2");
AddMsg("ROOTCERT0", "Morvale银行根证书已安装", "", "0");
AddMsg("ROOTCERT1", "Morvale银行根证书未安装", "未安装根证书,您无法使用网银进行交易", "2");
AddMsg("ROOTCERT2", "Morvale银行根证书已过期", "建议一键修复后重新检测", "2");
AddMsg("ROOTCERT3", "Morvale银行根证书安装失败", "", "2", "重新安装");

AddMsg("CONTROL0", "Morvale银行网银安全控件已安装", "", "0");
AddMsg("CONTROL2", "Morvale银行网银安全控件未安装", "您的电脑未安装Morvale银行网银安全控件，建议安装后再使用网银进行交易！", "2");
AddMsg("CONTROL3", "Morvale银行网银安全控件未注册", "您的电脑安装的Morvale银行网银安全控件未注册，建议一键修复后再使用网银进行交易！", "2");
AddMsg("CONTROL5", "Morvale银行网银安全控件版本过低", "建议一键修复后再使用网银进行交易！", "1");
AddMsg("CONTROL6", "Morvale银行网银安全控件修复失败", "", "2", "重新修复");
AddMsg("SIGN0", "Morvale银行签名控件已安装", "", "0");
AddMsg("SIGN2", "Morvale银行签名控件未安装", "建议一键修复后再使用网银进行交易！", "2");
AddMsg("SIGN3", "Morvale银行签名控件未注册", "建议一键修复后再使用网银进行交易！", "2");
AddMsg("SIGN5", "Morvale银行签名控件版本过低", "建议一键修复后再使用网银进行交易！", "1");
AddMsg("SIGN6", "Morvale银行签名控件修复失败", "", "2", "重新修复");
AddMsg("ANTIPHISHING0", "Morvale银行防钓鱼控件已安装", "", "0");
AddMsg("ANTIPHISHING2", "Morvale银行防钓鱼控件未安装", "建议一键修复后再使用网银进行交易！", "2");
AddMsg("ANTIPHISHING3", "Morvale银行防钓鱼控件未注册", "建议一键修复后再使用网银进行交易！", "2");
AddMsg("ANTIPHISHING5", "Morvale银行防钓鱼控件版本过低", "建议一键修复后再使用网银进行交易！", "1");
AddMsg("ANTIPHISHING6", "Morvale银行防钓鱼控件修复失败", "", "2", "重新修复");
AddMsg("SSL0", "SSL缓存已经清除", "", "0");
AddMsg("SSL2", "SSL缓存清除失败", "", "2");

AddMsg("DRIV0", "网银驱动已安装", "", "0");
AddMsg("DRIV2", "网银驱动未安装", "您的电脑未安装Morvale银行网银驱动，请安装网银驱动后重新检测！", "2");
AddMsg("INI0", "网银驱动配置文件读取成功", "", "0");
AddMsg("INI1", "网银驱动配置文件读取失败", "", "2");
AddMsg("VERSION", "网银驱动版本检测完成", "", "0");
AddMsg("VERSION_OLD", "您的网银驱动版本过旧", "建议进行在线更新", "1");
AddMsg("UKEY_NO_DRIVER", "系统没有检测到Morvale银行USBKey驱动", "请安装网银驱动后重新检测", "2");
AddMsg("UKEY_KV2322", "Morvale银行USBKey网银驱动安装完整", "", "0");
AddMsg("UKEY_KV2321", "Morvale银行USBKey网银驱动安装不完整", "Morvale银行USBKey网银驱动安装不完整，建议进行一键修复操作", "1");
AddMsg("UKEY_KV2323", "Morvale银行USBKey网银驱动版本过旧", "建议进行在线更新", "1");
AddMsg("UKEY_KV2324", "因Morvale银行USBKey网银驱动问题,无法正常使用Morvale银行USBKey，请一键修复后重新执行检测", "", "2");
AddMsg("UKEY_NO_KEY", "系统没有检测到Morvale银行USBKey", "请插入Morvale银行USBKey后重新检测。如果已经插入USBKey，请查看我的电脑中新出现光盘中是否有exe和inf文件", "1");
AddMsg("UKEY_KV2301", "系统检测到Morvale银行USBKey与电脑连接", "型号:一代USBKey", "0");
AddMsg("UKEY_KV2302", "系统检测到Morvale银行USBKey与电脑连接", "型号:二代USBKey", "0");
AddMsg("UKEY_KV2373", "Morvale银行USBKey中证书已过期", "您的个人证书已过期，请登录网银进行证书到期更换", "2");
AddMsg("UKEY_KV2374", "Morvale银行USBKey中证书尚未生效", "请检查计算机系统时间是否正常", "2");
AddMsg("UKEY_KV2376", "Morvale银行USBKey中无证书", "", "1");
AddMsg("UKEY_KV2377", "读取Morvale银行USBKey中证书失败", "请重新插拔USBKey后重新检测", "2");
AddMsg("CERTTIME", "Morvale银行USBKey中证书即将过期", "请注意及时到Morvale银行更新证书", "1");

AddMsg("REPAIRING", "正在进行一键修复", "", "0");
AddMsg("REPAIR0", "一键修复成功", "", "0");
AddMsg("REPAIR1", "您已经放弃了一键修复操作", "", "1");
AddMsg("REPAIR2", "一键修复失败!请重新尝试操作", "创建进程失败", "2");
AddMsg("REPAIR4", "一键修复失败!请重新尝试操作", "导出文件失败", "2");
AddMsg("VERSION0", "您的网银驱动为最新版本。", "", "0");
AddMsg("VERSION2", "获取网银驱动最新版本信息失败", "请检查网络是否连通", "2");
AddMsg("UPDATE0", "在线更新成功", "", "0");
AddMsg("UPDATE1", "您已经放弃了在线更新操作", "", "1");
AddMsg("UPDATE2", "在线更新失败!", "下载文件失败，请检查网络是否连通", "2");
AddMsg("UPDATE3", "在线更新失败!请重新尝试操作", "创建进程失败", "2");
