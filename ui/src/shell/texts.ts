// The application's keyed texts, assembled where the application is: the
// shell's own (sidebar, sign-in screens), the shared parts' and each
// feature's bundle under its key. Both bundles hold the same keys; importing
// this module registers them.
import { deployEn, deployZh } from "../deploy/texts";
import { deviceConfigEn, deviceConfigZh } from "../device-config/texts";
import { jobsEn, jobsZh } from "../device-jobs/texts";
import { devicesEn, devicesZh } from "../devices/texts";
import { enterpriseEn, enterpriseZh } from "../enterprise/texts";
import { inventoryEn, inventoryZh } from "../inventory/texts";
import { ipamEn, ipamZh } from "../ipam/texts";
import { knowledgeEn, knowledgeZh } from "../knowledge/texts";
import { modelsEn, modelsZh } from "../models/texts";
import { netboxEn, netboxZh } from "../netbox/texts";
import { adminEn, adminZh } from "../settings/admin/texts";
import { settingsEn, settingsZh } from "../settings/texts";
import { registerTexts } from "../shared/i18n";
import { sharedEn, sharedZh } from "../shared/texts";
import { tasksEn, tasksZh } from "../tasks/texts";
import { topologyEn, topologyZh } from "../topology/texts";
import { workbenchEn, workbenchZh } from "../workbench/run/texts";

const zhCN = {
  ...sharedZh,
  sidebar: {
    navLabel: "主导航",
    operations: "运维工作台",
    devices: "设备管理",
    topology: "拓扑管理",
    ipam: "IP 管理",
    deployment: "批量部署",
    knowledge: "知识库",
    settings: "设置",
    expand: "展开侧边栏",
    collapse: "收缩侧边栏",
    account: "账号",
    role: "角色",
    colon: "：",
    subtitle: "智能网络运维",
    logout: "退出登录",
  },
  auth: {
    notices: {
      loadSessionFailed: "读取登录状态失败",
      saveLanguageFailed: "保存语言失败",
      missingMasterBindingTitle: "请填写主控连接信息",
      missingMasterBindingMessage: "主控地址和配对码不能为空。",
      bindMasterFailed: "绑定主控失败",
      bindingSubmittedTitle: "绑定申请已提交",
      bindingSubmittedMessage: "请在主控节点批准该子客户端后，再使用主控创建的子账号登录。",
      masterOfflineNoCache: "主控不可达，且本机没有该子账号的离线登录缓存。请先在主控可达时登录一次。",
      invalidCredentials: "用户名或密码错误。",
      missingCredentialsTitle: "请填写用户名和密码",
      missingCredentialsMessage: "用户名和密码不能为空。",
      passwordMismatchTitle: "两次输入的密码不一致",
      passwordMismatchMessage: "请重新确认管理员密码。",
      weakPasswordTitle: "密码强度不足",
      offlineLoginTitle: "已离线登录",
      offlineLoginMessage: "当前无法连接企业主控，已使用上次成功登录的信息进入系统。",
      initAdminFailed: "初始化管理员失败",
      loginFailed: "登录失败",
      saveConfigFailed: "保存企业模式配置失败",
      modeNeedsSignIn: "本机已有账号，使用模式只能在登录后更改：请先登录，再由拥有“设置管理”权限的用户在“设置”页更改（成为企业主控或绑定到主控）。",
    },
    mode: { title: "选择使用模式", personalTitle: "个人用户", enterpriseTitle: "企业级客户" },
    enterpriseRole: { back: "返回使用模式", title: "企业模式", masterTitle: "主控节点", childTitle: "子客户端" },
    childBinding: {
      back: "返回企业模式选择",
      title: "连接企业主控",
      approvalHint: "管理员批准后，即可使用企业账号登录。",
      masterAddress: "主控地址",
      masterAddressPlaceholder: "例如 http://192.168.1.10:18765",
      pairingCode: "配对码",
      submit: "绑定主控",
    },
    recoveryOffer: {
      text: "忘记密码时，恢复码是重置密码的唯一途径。建议现在生成一组并妥善保存。",
      make: "生成恢复码",
      skip: "跳过",
    },
    login: {
      title: "登录 {{productName}}",
      initAdminTitle: "初始化管理员",
      username: "用户名",
      password: "密码",
      confirmPassword: "确认密码",
      createAndEnter: "创建 {{name}} 并进入",
      signIn: "登录",
      resetMode: "重新选择使用模式",
      modeHint: "本机已有账号：要成为企业主控或绑定到主控，请先登录，再由拥有“设置管理”权限的用户在“设置”页更改使用模式。",
    },
    recovery: {
      title: "重置管理员密码",
      recoveryCode: "恢复码",
      newPassword: "新密码",
      confirmNewPassword: "确认新密码",
      submit: "重置密码",
      forgot: "忘记密码？使用恢复码重置",
      back: "返回登录",
      missingTitle: "请填写恢复信息",
      missingMessage: "用户名、恢复码和新密码不能为空。",
      mismatchMessage: "请重新确认新密码。",
      failed: "重置密码失败",
      doneTitle: "密码已重置",
      doneMessage: "请使用新密码登录。",
    },
  },
  settings: settingsZh,
  models: modelsZh,
  ipam: ipamZh,
  deploy: deployZh,
  devices: devicesZh,
  admin: adminZh,
  tasks: tasksZh,
  jobs: jobsZh,
  deviceConfig: deviceConfigZh,
  netbox: netboxZh,
  knowledge: knowledgeZh,
  topology: topologyZh,
  enterprise: enterpriseZh,
  workbench: workbenchZh,
  inventory: inventoryZh,
};

const enUS: typeof zhCN = {
  ...sharedEn,
  sidebar: {
    navLabel: "Main navigation",
    operations: "Operations",
    devices: "Devices",
    topology: "Topology",
    ipam: "IP Management",
    deployment: "Batch Deployment",
    knowledge: "Knowledge Base",
    settings: "Settings",
    expand: "Expand sidebar",
    collapse: "Collapse sidebar",
    account: "Account",
    role: "Role",
    colon: ": ",
    subtitle: "Intelligent Network Operations",
    logout: "Log out",
  },
  auth: {
    notices: {
      loadSessionFailed: "Failed to load login status",
      saveLanguageFailed: "Failed to save language",
      missingMasterBindingTitle: "Enter enterprise control connection details",
      missingMasterBindingMessage: "Master address and pairing code are required.",
      bindMasterFailed: "Failed to bind enterprise control",
      bindingSubmittedTitle: "Binding request submitted",
      bindingSubmittedMessage:
        "After the master node approves this child client, sign in with a child account created on the master.",
      masterOfflineNoCache:
        "Enterprise control is unreachable and this child account has no offline login cache on this device. Sign in once while enterprise control is reachable.",
      invalidCredentials: "Invalid username or password.",
      missingCredentialsTitle: "Enter username and password",
      missingCredentialsMessage: "Username and password are required.",
      passwordMismatchTitle: "Passwords do not match",
      passwordMismatchMessage: "Confirm the administrator password again.",
      weakPasswordTitle: "Password is not strong enough",
      offlineLoginTitle: "Signed in offline",
      offlineLoginMessage:
        "Enterprise control is currently unreachable. The app used the last successful login information to enter the system.",
      initAdminFailed: "Failed to initialize administrator",
      loginFailed: "Login failed",
      saveConfigFailed: "Failed to save enterprise mode",
      modeNeedsSignIn: "This installation has accounts, so its usage mode changes only after sign-in: sign in first; a user with the permission “Manage Settings” changes it on the Settings page (become an enterprise master or bind to one).",
    },
    mode: { title: "Choose Usage Mode", personalTitle: "Personal User", enterpriseTitle: "Enterprise Customer" },
    enterpriseRole: {
      back: "Back to usage mode",
      title: "Enterprise Mode",
      masterTitle: "Master Node",
      childTitle: "Child Client",
    },
    childBinding: {
      back: "Back to enterprise mode",
      title: "Connect to Enterprise Control",
      approvalHint: "After approval, sign in with your enterprise account.",
      masterAddress: "Master address",
      masterAddressPlaceholder: "Example: http://192.168.1.10:18765",
      pairingCode: "Pairing code",
      submit: "Bind Enterprise Control",
    },
    recoveryOffer: {
      text: "If the password is forgotten, recovery codes are the only way to reset it. Make a set now and keep it safe.",
      make: "Make Recovery Codes",
      skip: "Skip",
    },
    login: {
      title: "Sign in to {{productName}}",
      initAdminTitle: "Initialize Administrator",
      username: "Username",
      password: "Password",
      confirmPassword: "Confirm password",
      createAndEnter: "Create {{name}} and enter",
      signIn: "Sign in",
      resetMode: "Choose usage mode again",
      modeHint: "This installation has accounts: to make it an enterprise master or bind it to one, sign in first; a user with the permission “Manage Settings” changes the usage mode on the Settings page.",
    },
    recovery: {
      title: "Reset Administrator Password",
      recoveryCode: "Recovery Code",
      newPassword: "New Password",
      confirmNewPassword: "Confirm New Password",
      submit: "Reset Password",
      forgot: "Forgot password? Reset with a recovery code",
      back: "Back to Sign In",
      missingTitle: "Enter Recovery Details",
      missingMessage: "Username, recovery code, and new password are required.",
      mismatchMessage: "Confirm the new password again.",
      failed: "Failed to Reset Password",
      doneTitle: "Password Reset",
      doneMessage: "Sign in with the new password.",
    },
  },
  settings: settingsEn,
  models: modelsEn,
  ipam: ipamEn,
  deploy: deployEn,
  devices: devicesEn,
  admin: adminEn,
  tasks: tasksEn,
  jobs: jobsEn,
  deviceConfig: deviceConfigEn,
  netbox: netboxEn,
  knowledge: knowledgeEn,
  topology: topologyEn,
  enterprise: enterpriseEn,
  workbench: workbenchEn,
  inventory: inventoryEn,
};

export const resources = {
  "zh-CN": { translation: zhCN },
  "en-US": { translation: enUS },
} as const;

registerTexts(resources);
