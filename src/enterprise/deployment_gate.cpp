#include "enterprise/deployment_gate.h"

#include <memory>

#include "base/record.h"
#include "enterprise/child.h"
#include "enterprise/endpoints.h"

namespace enterprise {

std::string deployment_request_key(const command::DeploymentRun& run) { return sha256_hex(run.text); }

std::string approval_needed_text(const std::string& request_key) {
  return "需要企业主控审批：申请标识 " + request_key +
         " 的批量部署没有可用的主控批准。请在批量部署页提交审批申请，主控批准后再开始（每次批准只能执行一次）。";
}

namespace {

using Done = std::function<void(base::Status)>;

// The policy the master answered, else the one it signed last.
base::Result<bool> approval_required(command::AppHandle& app, const base::Result<base::Json>& asked) {
  if (asked.ok() && asked.value()["status"] == 200) {
    const base::Json& body = asked.value()["body"];
    if (body.is_object() && body.contains("approvalPolicy")) {
      auto policy = base::read<EnterpriseApprovalPolicy>(body["approvalPolicy"]);
      if (policy.ok()) return policy->batchDeploymentRequiresMasterApproval;
    }
  }
  TESS_ASSIGN(auto kept, kept_master_policy(app));
  if (kept) return kept->batchDeploymentRequiresMasterApproval;
  return base::err("无法从企业主控读取审批策略，批量部署暂不可用，请确认主控可以访问后重试。" +
                   (asked.ok() ? std::string() : "（" + asked.error() + "）"));
}

base::Status consumed_or_refusal(const std::string& key, const base::Result<base::Json>& used) {
  if (!used.ok()) return base::err(approval_needed_text(key) + "（" + used.error() + "）");
  const base::Json& answer = used.value();
  const base::Json& body = answer["body"];
  const bool consumed = answer["status"] == 200 && body.is_object() && body.contains("approval") &&
                        body["approval"].is_object() && body["approval"].value("status", "") == kConsumed;
  if (!consumed) return base::err(approval_needed_text(key));
  return {};
}

}  // namespace

void check_deployment_run(command::AppHandle& app, const command::DeploymentRun& run, Done done) {
  auto bound = load_child_binding(app);
  if (!bound.ok()) return done(std::move(bound).take_error());
  if (!bound.value()) return done({});
  child_request(app, "/api/sync/policy", base::Json::object(),
                [&app, key = deployment_request_key(run), done = std::move(done)](base::Result<base::Json> asked) {
                  auto required = approval_required(app, asked);
                  if (!required.ok()) return done(std::move(required).take_error());
                  if (!required.value()) return done({});
                  child_consume_approval(app, key, [key, done](base::Result<base::Json> used) {
                    done(consumed_or_refusal(key, used));
                  });
                });
}

}  // namespace enterprise
