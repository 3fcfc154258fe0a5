// Expired event subscriptions. Stock libupnp drops an expired subscription
// only when something looks it up by its SID (or when it sends events, which
// this renderer never does after the initial one), while expired ones still
// count against the cap on subscriptions per service. A sweep looks every
// known SID up again, so that expired ones make room for new subscribers.
#pragma once

// Remembers the SID of a new subscription on service (table index). The
// library answers a lookup of a live subscription and of a gone one alike, so
// the record cannot tell them apart: it keeps the latest
// DMR_SUBSCRIPTION_RECORDS SIDs per service, four times the cap on live ones,
// and forgets the oldest first. Thread-safe.
#define DMR_SUBSCRIPTION_RECORDS 128
void DmrSubscriptionsRecord(int service, const char* sid);

// Looks every remembered SID up once (DmrDeviceOfferSubscription).
void DmrSubscriptionsSweep(void);

// Starts and stops a thread that sweeps every periodMs milliseconds.
int DmrSubscriptionsStart(int periodMs);
void DmrSubscriptionsStop(void);
